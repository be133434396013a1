/*
 * Tests the path rules with tables of targets and file names, and FindFile against a fresh
 * temporary tree: two roots searched in order, a secret file beside them, and hidden files inside
 * the first root with plainly named symbolic links to them. Each table case runs under
 * SCOPED_TRACE so that a failure names its input.
 */
#include "net/static_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace net {
namespace static_files {
namespace {

TEST(TargetToPath, NamesFilesInsideTheFolder) {
  struct Case {
    const char* target;
    const char* path;
  } cases[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/hanja.txt?v=2", "hanja.txt"},
      {"/app.js#top", "app.js"},
      {"/css/", "css/index.html"},
      {"/a%20b.css", "a b.css"},
      {"/%ED%95%9C.txt", "\xED\x95\x9C.txt"},
  };
  // Escapes decode to raw bytes, so the case of three escapes expects exactly those three bytes
  // before ".txt".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(TargetToPath(c.target), c.path);
  }
}

TEST(TargetToPath, RefusesWhatCouldLeaveTheFolderOrShowHiddenFiles) {
  // Each is refused by a different rule: no leading "/", a "." or ".." segment, a hidden segment,
  // an empty segment from "//", a "/" or backslash inside an escape, an encoded NUL, and an escape
  // that is short or not hex.
  const char* targets[] = {
      "",           "index.html",     "/..",        "/../etc/passwd",
      "/a/../b",    "/%2e%2e/secret", "/.git/HEAD", "/a/.hidden",
      "/./a",       "//etc/passwd",   "/a//b",      "/a%2F..%2Fb",
      "/a\\..\\b",  "/a%5c..",        "/a%00.txt",  "/bad%2",
      "/bad%zz.txt"};
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    EXPECT_EQ(TargetToPath(target), "");
  }
}

class FindFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so each run gets its own folder and pattern
    // then holds its name.
    char pattern[] = "/tmp/static_files_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    first_ = base_ + "/first";
    second_ = base_ + "/second";
    mkdir(first_.c_str(), 0755);
    mkdir(second_.c_str(), 0755);
    mkdir((first_ + "/sub").c_str(), 0755);
    Write(first_ + "/index.html", "page");
    Write(second_ + "/hanja.txt", "table");
    // The first root also has an index.html, so getting the first root's copy shows the order of
    // search.
    Write(second_ + "/index.html", "shadowed");
    Write(base_ + "/secret.txt", "secret");
    // Points from inside the first root to a file outside it, which FindFile must not follow.
    symlink((base_ + "/secret.txt").c_str(), (first_ + "/leak.txt").c_str());
    // Hidden things inside the root, and plain names leading to them.
    mkdir((first_ + "/.git").c_str(), 0755);
    Write(first_ + "/.env", "token");
    Write(first_ + "/.git/config", "remote");
    // A relative link target resolves from the link's own folder, so "env.txt" leads to the root's
    // ".env".
    symlink(".env", (first_ + "/env.txt").c_str());
    symlink((first_ + "/.git/config").c_str(),
            (first_ + "/config.txt").c_str());
    // A link to the hidden folder, so "repo/config" reaches a hidden file through plain names.
    symlink(".git", (first_ + "/repo").c_str());
  }
  // remove_all deletes links without following them, so the secret goes once, with the tree.
  void TearDown() override { std::filesystem::remove_all(base_); }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  }

  std::string base_;
  std::string first_;
  std::string second_;
};

TEST_F(FindFileTest, SearchesTheFoldersInOrder) {
  std::vector<std::string> roots = {first_, second_};
  EXPECT_EQ(FindFile(roots, "index.html"), first_ + "/index.html");
  EXPECT_EQ(FindFile(roots, "hanja.txt"), second_ + "/hanja.txt");
  EXPECT_EQ(FindFile(roots, "missing.txt"), "");
}

TEST_F(FindFileTest, ServesRegularFilesInsideTheFolderOnly) {
  std::vector<std::string> roots = {first_};
  // "sub" exists but is a folder, and only regular files are served.
  EXPECT_EQ(FindFile(roots, "sub"), "");
  EXPECT_EQ(FindFile(roots, "leak.txt"), "");
  EXPECT_EQ(FindFile(roots, "env.txt"), "");
  EXPECT_EQ(FindFile(roots, "config.txt"), "");
  EXPECT_EQ(FindFile(roots, "repo/config"), "");
  // FindFile is checked here on its own, without TargetToPath; the resolved path falls outside the
  // root.
  EXPECT_EQ(FindFile(roots, "../secret.txt"), "");
  EXPECT_EQ(FindFile(roots, ""), "");
  // A root that cannot be resolved is skipped, and with no other root the result is "".
  EXPECT_EQ(FindFile({base_ + "/missing-root"}, "index.html"), "");
}

TEST(ContentType, LabelsTextAsUtf8) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"/srv/page/app.js", "text/javascript; charset=utf-8"},
      {"style.CSS", "text/css; charset=utf-8"},
      {"hanja.txt", "text/plain; charset=utf-8"},
      {"icon.png", "image/png"},
      {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"dir.d/README", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ContentType(c.path), c.type);
  }
}

TEST(IsLibraryFile, NamesTheEntryAndTheLibraryFolderOnly) {
  EXPECT_TRUE(IsLibraryFile("ime.js"));
  EXPECT_TRUE(IsLibraryFile("ime/keys.js"));
  EXPECT_FALSE(IsLibraryFile("app.js"));
  EXPECT_FALSE(IsLibraryFile("index.html"));
  EXPECT_FALSE(IsLibraryFile("hanja.txt"));
  EXPECT_FALSE(IsLibraryFile("ime.jsx"));
  // Shares the first letters but lacks the "ime/" prefix.
  EXPECT_FALSE(IsLibraryFile("imes/a.js"));
  EXPECT_FALSE(IsLibraryFile(""));
}

}  // namespace
}  // namespace static_files
}  // namespace net
