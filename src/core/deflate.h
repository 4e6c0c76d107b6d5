// Texts compressed once and sent many times. Each piece is a raw deflate stream that ends on a
// byte boundary without closing the stream, so pieces compressed apart can be laid end to end
// inside one gzip member: an answer is put together from pieces kept beside the records and
// small pieces compressed when it is asked for, without compressing the whole answer again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

struct DeflatedText {
  std::string bytes;  // raw deflate blocks, none of them final
  uint32_t crc = 0;   // CRC-32 of the text
  size_t length = 0;  // of the text
};

DeflatedText deflateText(std::string_view text);

// Appends the text of `piece` to `out`.
void appendInflated(const DeflatedText& piece, std::string& out);

// One gzip member made of pieces in order.
class GzipWriter {
 public:
  GzipWriter();
  void add(const DeflatedText& piece);
  void add(std::string_view text);  // compressed here
  // The finished member; the writer is spent.
  std::string finish();

 private:
  std::string out_;
  uint32_t crc_ = 0;
  uint64_t length_ = 0;
};

// Whether an Accept-Encoding header value allows a gzip answer.
bool acceptsGzip(std::string_view acceptEncoding);

}  // namespace tarnwick
