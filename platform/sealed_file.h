// Bytes written once and then only read, kept in an unnamed in-memory file
// of the process's own (Linux's memfd) rather than in the heap.
//
// Fresh heap memory is mapped a small page at a time, on its first touch,
// and in some virtual machines each of those first touches costs several
// microseconds. The pages of a file are filled by the kernel as the bytes
// are written, and a read of them maps many at once. Once sealed, the file
// can neither change nor shrink, whoever holds it: the bytes read are the
// bytes written, and no page of them can go away under a reader.
//
// Where the system has no such file, Start fails and the caller keeps its
// bytes in the heap.
#ifndef PLATFORM_SEALED_FILE_H_
#define PLATFORM_SEALED_FILE_H_

#include <cstddef>
#include <string_view>

namespace platform {

class SealedFile final {
 public:
  SealedFile() = default;
  SealedFile(SealedFile&& other) noexcept;
  SealedFile& operator=(SealedFile&& other) noexcept;
  SealedFile(const SealedFile&) = delete;
  SealedFile& operator=(const SealedFile&) = delete;
  ~SealedFile();

  // Makes the file, empty. False where this system cannot.
  bool Start();
  // Writes `bytes` at the end. False if they could not all be written
  // (memory ran out): then none of them is kept.
  bool Append(std::string_view bytes);
  // Seals the file and maps it for reading. False if that failed; the
  // file is then empty.
  bool Seal();

  bool started() const { return fd_ >= 0 || sealed_; }
  bool sealed() const { return sealed_; }
  // The bytes written, once sealed; valid as long as this object lives
  // (moving it keeps them where they are).
  std::string_view bytes() const {
    return sealed_ ? std::string_view(data_, size_) : std::string_view();
  }
  // Bytes written so far.
  size_t size() const { return size_; }

 private:
  void Reset();

  int fd_ = -1;
  const char* data_ = nullptr;
  size_t size_ = 0;
  bool sealed_ = false;
};

}  // namespace platform

#endif  // PLATFORM_SEALED_FILE_H_
