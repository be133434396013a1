/*
 * Gives tests a blocking loopback client: RawConnection sends raw bytes and reads with receive and
 * send timeouts, keeping bytes read past one HTTP response in pending_ for the next read. Free
 * helpers build client WebSocket frames with the mask bit set, and pick the status, body or close
 * code out of what the server sent.
 */
#include "net/testing/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace net {
namespace testing {

RawConnection::RawConnection(uint16_t port,
                             std::chrono::milliseconds patience) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  timeval timeout;
  // Example: a patience of 1500 ms gives tv_sec 1 and tv_usec 500000; these timeouts make every
  // later recv and send give up instead of blocking.
  timeout.tv_sec = static_cast<time_t>(patience.count() / 1000);
  timeout.tv_usec = static_cast<suseconds_t>(patience.count() % 1000 * 1000);
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) !=
      0) {
    // A failed connect leaves fd_ at -1, so later sends return false and reads return nothing.
    close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

bool RawConnection::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t count =
        send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return false;
    sent += static_cast<size_t>(count);
  }
  return true;
}

std::string RawConnection::ReadToClose(bool* closed) {
  // Bytes already buffered by ReadResponse come first, so nothing read earlier is lost.
  std::string all = std::move(pending_);
  pending_.clear();
  *closed = false;
  char buffer[16384];
  for (;;) {
    ssize_t count = recv(fd_, buffer, sizeof(buffer), 0);
    if (count > 0) {
      all.append(buffer, static_cast<size_t>(count));
      continue;
    }
    // 0 is an orderly close, ECONNRESET an abrupt one; EAGAIN is patience
    // running out.
    *closed = count == 0 || errno == ECONNRESET;
    return all;
  }
}

std::string RawConnection::ReadResponse() {
  char buffer[16384];
  for (;;) {
    size_t end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = 0;
      // Matched only in this exact spelling with one space, and only inside the header; a response
      // without it is taken to have an empty body.
      size_t field = pending_.find("Content-Length: ");
      if (field != std::string::npos && field < end) {
        length = std::strtoul(pending_.c_str() + field + 16, nullptr, 10);
      }
      // Example: with "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\npageXY" the response ends after
      // "page", and "XY" stays in pending_ for the next read.
      if (pending_.size() >= end + 4 + length) {
        std::string response = pending_.substr(0, end + 4 + length);
        pending_.erase(0, end + 4 + length);
        return response;
      }
    }
    ssize_t count = recv(fd_, buffer, sizeof(buffer), 0);
    // A close or timeout before the response is whole gives "", keeping what was read in pending_.
    if (count <= 0) return std::string();
    pending_.append(buffer, static_cast<size_t>(count));
  }
}

std::string ClientFrameHeader(uint8_t opcode, uint64_t announced, bool fin) {
  std::string header;
  // The first byte holds the FIN bit and the opcode; the second always carries the mask bit, as
  // client frames must.
  header.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  if (announced < 126) {
    header.push_back(static_cast<char>(0x80 | announced));
  } else if (announced <= 0xFFFF) {
    header.push_back(static_cast<char>(0x80 | 126));
    for (int shift = 8; shift >= 0; shift -= 8) {
      header.push_back(static_cast<char>(announced >> shift));
    }
  } else {
    header.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      header.push_back(static_cast<char>(announced >> shift));
    }
  }
  header.append(4, '\0');  // the mask
  return header;
}

std::string ClientFrame(uint8_t opcode, const std::string& payload, bool fin) {
  return ClientFrameHeader(opcode, payload.size(), fin) + payload;
}

int CloseCodeOf(const std::string& bytes) {
  // Server frames are not masked; a close frame's payload starts with its
  // code. Frames before it are skipped by their lengths.
  size_t at = 0;
  while (at + 2 <= bytes.size()) {
    const uint8_t opcode = static_cast<uint8_t>(bytes[at]) & 0x0F;
    uint64_t length = static_cast<uint8_t>(bytes[at + 1]) & 0x7F;
    size_t header = 2;
    if (length >= 126) {
      const size_t size = length == 126 ? 2 : 8;
      // An extended length cut off by the end of the bytes gives 0, as does a close frame without
      // both code bytes.
      if (at + 2 + size > bytes.size()) return 0;
      length = 0;
      for (size_t i = 0; i < size; ++i) {
        length = length << 8 | static_cast<uint8_t>(bytes[at + 2 + i]);
      }
      header += size;
    }
    if (opcode == 0x8) {
      if (length < 2 || at + header + 2 > bytes.size()) return 0;
      // Example: the bytes 0x88 0x02 0x03 0xE8 are a close frame whose code is 0x03E8, that is
      // 1000.
      return static_cast<uint8_t>(bytes[at + header]) << 8 |
             static_cast<uint8_t>(bytes[at + header + 1]);
    }
    at += header + length;
  }
  return 0;
}

std::string RawConnection::ReadSome() {
  // Buffered bytes are returned alone, without a recv, even when more wait on the socket.
  if (!pending_.empty()) return std::move(pending_);
  char buffer[16384];
  ssize_t count = recv(fd_, buffer, sizeof(buffer), 0);
  return count > 0 ? std::string(buffer, static_cast<size_t>(count))
                   : std::string();
}

int StatusOf(const std::string& response) {
  // Anything not starting "HTTP/", such as the "" of a failed read, gives 0; "HTTP/1.1 404 Not
  // Found" gives 404.
  if (response.compare(0, 5, "HTTP/") != 0) return 0;
  size_t space = response.find(' ');
  return space == std::string::npos ? 0
                                    : std::atoi(response.c_str() + space + 1);
}

std::string BodyOf(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  // Everything after the blank line, so any bytes past a declared length are included.
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

}  // namespace testing
}  // namespace net
