/*
 * Gives tests their temporary folders, file access, gzip reading and waiting with a limit.
 * waitUntil is the base of the timed helpers: lockSoon polls a lock through it. File reading
 * reports no error: a file that cannot be opened reads as empty text.
 */
#include "test_support.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarnwick::testing {

// A random name, made only if nothing has it yet: the same promise as mkdtemp, which the
// Windows build lacks.
TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    // The mask keeps 48 bits, which are 12 hex digits, so the name takes 26 characters and its end
    // mark.
    std::snprintf(name, sizeof name, "tarnwick-test-%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
    std::error_code error;
    // False when the folder exists already, so a name taken by another process leads to another
    // try.
    if (std::filesystem::create_directory(candidate, error)) {
      path = candidate.generic_string();
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken away the folder's write permission, which would stop the removal; errors
  // are swallowed because a destructor must not throw.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

std::string gunzipText(const std::string& member) {
  z_stream z{};
  // Adding 16 makes zlib accept a gzip header only.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  z.avail_in = static_cast<uInt>(member.size());
  std::string text;
  int result = Z_OK;
  char chunk[65536];
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    result = inflate(&z, Z_NO_FLUSH);
    text.append(chunk, sizeof chunk - z.avail_out);
  }
  // Cut-off input ends the loop with an error instead of Z_STREAM_END; bytes after the member
  // leave avail_in above zero.
  bool whole = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) throw std::runtime_error("not one whole gzip member");
  return text;
}

bool holdsNextID(const std::string& path, int64_t n) {
  // The comma ends the number, so 12 does not match 123.
  return readFile(path).find("\"nextId\": " + std::to_string(n) + ",") != std::string::npos;
}

void pointAppAt(App& app, const TempDir& dir) { app.dataFile = dir.file("tarnwick_data.json"); }

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::unique_lock<std::mutex> lockSoon(App& app) {
  std::unique_lock lock(app.mu, std::defer_lock);
  waitUntil([&] { return lock.try_lock(); }, std::chrono::seconds(1));
  // The lock may come back without the mutex; the caller has to ask it.
  return lock;
}

}  // namespace tarnwick::testing
