/*
 * Implements SealedFile's stages. Start makes a sealable memfd, Append writes to it and counts
 * size_, and Seal adds every seal, maps the file read-only and closes the descriptor, leaving only
 * data_ and size_. Reset undoes any stage and is shared by Start, move assignment and the
 * destructor. Without memfd sealing, all three calls return false.
 */
#include "platform/sealed_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

// The source is left as Reset leaves it, so its destructor frees nothing, and the mapping keeps
// its address.
SealedFile::SealedFile(SealedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      sealed_(std::exchange(other.sealed_, false)) {}

SealedFile& SealedFile::operator=(SealedFile&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    sealed_ = std::exchange(other.sealed_, false);
  }
  return *this;
}

SealedFile::~SealedFile() { Reset(); }

void SealedFile::Reset() {
  if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  data_ = nullptr;
  size_ = 0;
  sealed_ = false;
}

#if defined(__linux__) && defined(MFD_ALLOW_SEALING) && defined(F_ADD_SEALS)

bool SealedFile::Start() {
  Reset();
  fd_ = memfd_create("table", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  return fd_ >= 0;
}

bool SealedFile::Append(std::string_view bytes) {
  if (fd_ < 0 || sealed_) return false;
  const size_t before = size_;
  while (!bytes.empty()) {
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A zero count or a non-EINTR error cuts the file back to its earlier length and moves the
    // offset there, so the next Append writes in the right place. If that fails, the file is
    // dropped.
    if (written <= 0) {
      // Nothing of this call's bytes is kept.
      if (ftruncate(fd_, static_cast<off_t>(before)) != 0 ||
          lseek(fd_, static_cast<off_t>(before), SEEK_SET) < 0) {
        Reset();
      }
      size_ = before;
      return false;
    }
    size_ += static_cast<size_t>(written);
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool SealedFile::Seal() {
  if (fd_ < 0 || sealed_) return false;
  const bool sealed =
      fcntl(fd_, F_ADD_SEALS,
            F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
  void* mapped = MAP_FAILED;
  // mmap cannot map zero bytes, so an empty file is sealed without a mapping and bytes() is empty.
  if (sealed && size_ > 0) {
    mapped = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
  }
  // The mapping keeps the file.
  close(fd_);
  fd_ = -1;
  if (!sealed || (size_ > 0 && mapped == MAP_FAILED)) {
    size_ = 0;
    return false;
  }
  data_ = size_ > 0 ? static_cast<const char*>(mapped) : nullptr;
  sealed_ = true;
  return true;
}

#else

bool SealedFile::Start() { return false; }
bool SealedFile::Append(std::string_view) { return false; }
bool SealedFile::Seal() { return false; }

#endif

}  // namespace platform
