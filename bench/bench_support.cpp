/*
 * Prepares and measures what the benchmarks compare: it builds a queue of links, saves bytes
 * durably, runs programs as child processes and reads their memory and processor time from /proc.
 * A measured program is started on a fresh loopback port, polled until it answers, loaded with
 * requests and then killed and reaped. `KeptConnection` carries such requests over one socket and
 * one reused buffer, so an answer's views hold only until the next exchange. Setup that fails in
 * `durableCopy` or `startProgram` ends the benchmark, while a failed exchange is reported as
 * status 0.
 */
#include "bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/text.h"

namespace tarnwick::bench {

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Hosts repeat after 997 links while the post number keeps each URL distinct: link 1000 is on
// blog3.example at /posts/1000. `NextBatchID` is 2 because list 1 is taken by hand.
State stateOfLinks(int count) {
  State state;
  state.Batches.push_back({1, "Benchmark list", std::nullopt});
  state.NextBatchID = 2;
  state.ShortcutCreated = true;
  for (int i = 0; i < count; ++i) {
    Link l;
    l.ID = state.NextID++;
    l.URL = "https://blog" + std::to_string(i % 997) + ".example/posts/" + std::to_string(i);
    l.Host = "blog" + std::to_string(i % 997) + ".example";
    l.BatchID = 1;
    l.BatchName = "Benchmark list";
    l.TargetURL = "https://target.example/";
    l.Verdict = "not_indexable";
    l.Reasons = std::vector<std::string>{"The page does not link to your website."};
    l.HTTPStatus = 200;
    l.FinalURL = l.URL;
    l.Status = "queued";
    l.IndexStatus = "unknown";
    l.CreatedAt = "2025-03-07 14:05";
    state.Links.push_back(std::move(l));
  }
  return state;
}

void durableCopy(const std::string& path, const std::string& bytes) {
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool done = fd >= 0;
  // A write may take only part of the bytes, so the loop goes on from `at`. Empty input skips it
  // and still yields an empty file.
  for (size_t at = 0; done && at < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    done = n > 0;
    at += done ? static_cast<size_t>(n) : 0;
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  done = done && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  done = done && rename(tmp.c_str(), path.c_str()) == 0;
  // The rename itself lasts only once the folder is synced. `path` must name its folder: for a
  // bare file name this is empty, the open fails and the benchmark exits.
  std::string folder = std::filesystem::path(path).parent_path().string();
  int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  done = done && folderFd >= 0 && fsync(folderFd) == 0;
  if (folderFd >= 0) close(folderFd);
  if (!done) {
    std::fprintf(stderr, "the durable copy to %s failed: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
  }
}

TempFolder::TempFolder() {
  // `mkdtemp` replaces the X's in place, so it needs a writable string of our own.
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
  path = mkdtemp(pattern.data());
}

TempFolder::~TempFolder() { std::filesystem::remove_all(path); }

// A port the system has just handed out on 127.0.0.1, closed again for the program to take.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port stays 0, which asks the system to choose one at `bind`; `getsockname` then reads the
  // choice back.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

pid_t startProcess(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    // Set in the child because fork does not pass it on; it survives the exec. The signal follows
    // the thread that forked, so that thread must outlive the need for the child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when the exec fails. `_exit` skips the exit handlers and stdio buffers copied
    // from the parent; the caller still gets a pid and learns of the failure only by waiting for
    // it.
    _exit(127);
  }
  return pid;
}

// The leading line break in the key ties the match to the start of a header line. Offsets found in
// the lowercase copy are applied to `head`, so both must have the same length.
std::string KeptConnection::Answer::header(std::string_view name) const {
  std::string lower = toLowerASCII(head);
  std::string key = "\r\n" + std::string(name) + ":";
  size_t at = lower.find(key);
  if (at == std::string::npos) return "";
  size_t from = at + key.size();
  size_t end = lower.find("\r\n", from);
  std::string_view value =
      head.substr(from, end == std::string::npos ? std::string_view::npos : end - from);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return std::string(value);
}

// A failed send or read closes the socket, so the second attempt connects anew; a failed connect
// gives up at once. The server may see a request twice, so it should be one that can be repeated.
KeptConnection::Answer KeptConnection::exchange(const std::string& request) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0 && !connectSocket()) return {};
    Answer answer;
    if (sendAll(request) && readAnswer(answer)) return answer;
    closeSocket();
  }
  return {};
}

bool KeptConnection::connectSocket() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  closeSocket();
  return false;
}

void KeptConnection::closeSocket() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool KeptConnection::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, a connection closed by the server would end the benchmark with SIGPIPE
    // instead of letting `exchange` retry.
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool KeptConnection::readMore() {
  // Keeps at least 64 KiB free for each read: an empty buffer becomes 65536 bytes, and with 10000
  // of them used it doubles to 131072. Growing may move the bytes and leave earlier views
  // dangling.
  if (buffer_.size() - used_ < 65536) buffer_.resize(std::max(buffer_.size() * 2, used_ + 65536));
  ssize_t n = recv(fd_, buffer_.data() + used_, buffer_.size() - used_, 0);
  if (n <= 0) return false;
  used_ += static_cast<size_t>(n);
  return true;
}

bool KeptConnection::readAnswer(Answer& answer) {
  used_ = 0;
  size_t headEnd;
  while ((headEnd = std::string_view(buffer_.data(), used_).find("\r\n\r\n")) ==
         std::string_view::npos) {
    if (!readMore()) return false;
  }
  // The line break of the last header is kept, so that `header` finds an end for it too.
  answer.head = std::string_view(buffer_.data(), headEnd + 2);
  std::string length = answer.header("content-length");
  // Without a Content-Length the body counts as empty, so the server must send one for its body to
  // be read.
  size_t bodyLength = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
  answer.gzipped = answer.header("content-encoding") == "gzip";
  // The status follows the nine characters of "HTTP/1.1 ".
  answer.status = std::atoi(buffer_.c_str() + 9);
  size_t bodyStart = headEnd + 4;
  while (used_ < bodyStart + bodyLength) {
    if (!readMore()) return false;
  }
  // The buffer may have moved while the body was read.
  answer.head = std::string_view(buffer_.data(), headEnd + 2);
  answer.body = std::string_view(buffer_.data() + bodyStart, bodyLength);
  return true;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Of five values, p = 0.5 picks index 2; p = 1 would give index 5 and is held at 4.
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

Program startProgram(const std::string& binary, const std::string& folder,
                     const Environment& extra) {
  Program program{-1, freePort()};
  std::string port = std::to_string(program.port);
  // Taken before the fork, so `answeredMillis` includes creating the process and its whole
  // start-up.
  auto start = Clock::now();
  program.pid = fork();
  if (program.pid == 0) {
    // A benchmark stopped halfway leaves no program behind on its port.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("HOME", folder.c_str(), 1);
    setenv("TARNWICK_DATA_DIR", folder.c_str(), 1);
    setenv("TARNWICK_PORT", port.c_str(), 1);
    setenv("TARNWICK_NO_BROWSER", "1", 1);
    // Applied last, so `extra` can override the settings above.
    for (const auto& [name, value] : extra) setenv(name.c_str(), value.c_str(), 1);
    std::freopen("/dev/null", "w", stderr);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  httplib::Client client("127.0.0.1", program.port);
  client.set_connection_timeout(1, 0);
  client.set_read_timeout(60, 0);
  // The limit is checked between attempts only, so a slow last answer can run past it. A binary
  // that cannot be executed also shows up here, as a program that never answers.
  while (millisSince(start) < 60000) {
    if (auto res = client.Get("/api/state"); res && res->status == 200) {
      program.answeredMillis = millisSince(start);
      return program;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::fprintf(stderr, "%s did not answer on port %d\n", binary.c_str(), program.port);
  std::exit(1);
}

void killProgram(const Program& program) {
  // SIGKILL leaves the program no chance to do work on exit; the wait then reaps it, so it must be
  // a child of this process.
  kill(program.pid, SIGKILL);
  waitpid(program.pid, nullptr, 0);
}

double residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The kernel gives the figure in units of 1024 bytes: "1234 kB" becomes 1263616. A process
    // without this line yields 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  }
  return 0;
}

double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // The first field read is the third of the line, hence i = 3. With 100 ticks a second, a utime
  // of 250 and a stime of 50 make 3 seconds. The process must not have been reaped yet.
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string gunzip(const std::string& member) {
  // A gzip member has at least a 10-byte header and an 8-byte trailer.
  if (member.size() < 18) return "";
  // The member ends with the length of its text (modulo 2^32), least significant byte first.
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the others.
    // Bytes 00 10 00 00 give 4096.
    length |= static_cast<uint32_t>(static_cast<unsigned char>(member[member.size() - 4 + i]))
              << (8 * i);
  }
  std::string text(length, '\0');
  z_stream z{};
  // Adding 16 makes zlib expect the gzip wrapper and check its trailer.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  z.avail_in = static_cast<uInt>(member.size());
  z.next_out = reinterpret_cast<Bytef*>(text.data());
  z.avail_out = static_cast<uInt>(text.size());
  // One call is enough because the output buffer already has the final size; a member cut short or
  // of another length fails the check below.
  int result = inflate(&z, Z_FINISH);
  bool whole = result == Z_STREAM_END && z.total_out == length;
  inflateEnd(&z);
  return whole ? text : "";
}

}  // namespace tarnwick::bench
