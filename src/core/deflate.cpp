#include "core/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "core/lending_pool.h"
#include "core/text.h"

namespace tarnwick {

namespace {

// The pieces are kept and sent many times. Runs of links at level 6 come out 14 % smaller than at
// level 1 for about a sixth more time, and under load the bytes sent cost more than that time
// (1 MB state, 100 clients: p99 64 -> 58 ms).
constexpr int level = 6;
// Texts shorter than this are stored as they are: setting up a compressor costs more than the
// few bytes it would save.
constexpr size_t storedBelow = 1024;

uint32_t crcOf(std::string_view text) {
  return static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
}

// Compressors are lent out and reset for each text: setting one up allocates a few hundred KB.
class Compressor {
 public:
  Compressor() {
    if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~Compressor() { deflateEnd(&z_); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  std::string deflate(std::string_view text) {
    deflateReset(&z_);
    std::string out(deflateBound(&z_, static_cast<uLong>(text.size())) + 16, '\0');
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z_.avail_in = static_cast<uInt>(text.size());
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = static_cast<uInt>(out.size());
    // A full flush ends on a byte boundary with nothing pending and no final block.
    int result = ::deflate(&z_, Z_FULL_FLUSH);
    if (result != Z_OK || z_.avail_in != 0) throw std::runtime_error("deflate failed");
    out.resize(z_.total_out);
    return out;
  }

 private:
  z_stream z_{};
};

// Stored blocks (no compression), at most 65,535 bytes each, none final.
std::string storedBlocks(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t n = std::min<size_t>(text.size(), 65535);
    out += '\x00';  // not final, stored; the rest of the byte is padding
    for (uint16_t value : {static_cast<uint16_t>(n), static_cast<uint16_t>(~n)}) {
      out += static_cast<char>(value & 0xff);
      out += static_cast<char>(value >> 8);
    }
    out.append(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

LendingPool<Compressor>& compressors() {
  static auto* pool = new LendingPool<Compressor>;  // kept until the process ends
  return *pool;
}

}  // namespace

DeflatedText deflateText(std::string_view text) {
  DeflatedText piece;
  piece.length = text.size();
  piece.crc = crcOf(text);
  piece.crcJoin = static_cast<uint32_t>(crc32_combine_gen(static_cast<z_off_t>(text.size())));
  piece.bytes = compressors().borrow()->deflate(text);
  piece.bytes.shrink_to_fit();
  return piece;
}

struct Inflater::Stream {
  z_stream z{};
};

Inflater::Inflater() : z_(std::make_unique<Stream>()) {
  if (inflateInit2(&z_->z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
}

Inflater::~Inflater() { inflateEnd(&z_->z); }

void Inflater::start(const DeflatedText& piece) {
  inflateReset(&z_->z);
  left_ = piece.length;
  z_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.bytes.data()));
  z_->z.avail_in = static_cast<uInt>(piece.bytes.size());
}

size_t Inflater::read(char* out, size_t room) {
  size_t want = std::min(room, left_);
  if (want == 0) return 0;
  z_stream& z = z_->z;
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(want);
  int result = inflate(&z, Z_SYNC_FLUSH);
  size_t produced = want - z.avail_out;
  // A piece holds exactly `length` bytes of text: running dry before that means it is damaged.
  if ((result != Z_OK && result != Z_BUF_ERROR) || produced == 0) {
    throw std::runtime_error("inflate failed");
  }
  left_ -= produced;
  return produced;
}

void appendInflated(const DeflatedText& piece, std::string& out) {
  Inflater inflater;
  inflater.start(piece);
  size_t start = out.size();
  out.resize(start + piece.length);
  for (size_t done = 0; done < piece.length;) {
    done += inflater.read(out.data() + start + done, piece.length - done);
  }
}

GzipWriter::GzipWriter() {
  // Magic, deflate, no flags, no time, no extra flags, operating system unknown.
  std::string& out = own();
  out.assign("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  parts_.back() = out;
}

std::string& GzipWriter::own() {
  // Small texts in a row share one part.
  if (parts_.empty() || own_.empty() || parts_.back().data() != own_.back().data()) {
    own_.emplace_back();
    parts_.emplace_back();
  }
  return own_.back();
}

void GzipWriter::add(const DeflatedText& piece) {
  own_.push_back(piece.bytes);
  parts_.push_back(own_.back());
  crc_ = static_cast<uint32_t>(crc32_combine_op(crc_, piece.crc, piece.crcJoin));
  length_ += piece.length;
}

void GzipWriter::add(std::shared_ptr<const DeflatedText> piece) {
  parts_.push_back(piece->bytes);
  crc_ = static_cast<uint32_t>(crc32_combine_op(crc_, piece->crc, piece->crcJoin));
  length_ += piece->length;
  shared_.push_back(std::move(piece));
}

void GzipWriter::add(std::string_view text) {
  if (text.empty()) return;
  if (text.size() >= storedBelow) {
    own_.push_back(compressors().borrow()->deflate(text));
    parts_.push_back(own_.back());
  } else {
    std::string& out = own();
    out += storedBlocks(text);
    parts_.back() = out;
  }
  crc_ = static_cast<uint32_t>(crc32_combine(crc_, crcOf(text), static_cast<z_off_t>(text.size())));
  length_ += text.size();
}

const std::vector<std::string_view>& GzipWriter::finishInParts() {
  // An empty final block with fixed codes, then the CRC and the length modulo 2^32, both
  // least significant byte first.
  std::string& out = own();
  out += '\x03';
  out += '\x00';
  for (uint32_t value : {crc_, static_cast<uint32_t>(length_)}) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
  }
  parts_.back() = out;
  return parts_;
}

std::string GzipWriter::finish() {
  std::string member;
  for (std::string_view part : finishInParts()) member += part;
  return member;
}

bool acceptsGzip(std::string_view acceptEncoding) {
  // An explicit "gzip" (or "x-gzip") decides; otherwise "*" does. "q=0" refuses a coding.
  std::optional<bool> named, anything;
  while (!acceptEncoding.empty()) {
    size_t comma = acceptEncoding.find(',');
    std::string_view item = acceptEncoding.substr(0, comma);
    acceptEncoding = comma == std::string_view::npos ? "" : acceptEncoding.substr(comma + 1);
    size_t semicolon = item.find(';');
    std::string coding = toLowerASCII(trimASCIISpace(item.substr(0, semicolon)));
    bool allowed = true;
    if (semicolon != std::string_view::npos) {
      std::string param = toLowerASCII(trimASCIISpace(item.substr(semicolon + 1)));
      if (param.starts_with("q=")) allowed = param.find_first_not_of("0.", 2) != std::string::npos;
    }
    if (coding == "gzip" || coding == "x-gzip") {
      if (!named) named = allowed;
    } else if (coding == "*") {
      if (!anything) anything = allowed;
    }
  }
  return named.value_or(anything.value_or(false));
}

}  // namespace tarnwick
