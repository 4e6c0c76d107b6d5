// Texts compressed once and sent many times. Each piece is a raw deflate stream that ends on a
// byte boundary without closing the stream, so pieces compressed apart can be laid end to end
// inside one gzip member: an answer is put together from pieces kept beside the records and
// small pieces compressed when it is asked for, without compressing the whole answer again.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct DeflatedText {
  std::string bytes;  // raw deflate blocks, none of them final
  uint32_t crc = 0;   // CRC-32 of the text
  size_t length = 0;  // of the text
  // What joins a CRC to this text's, worked out once: an answer joins hundreds of pieces.
  uint32_t crcJoin = 0;
};

DeflatedText deflateText(std::string_view text);

// Appends the text of `piece` to `out`.
void appendInflated(const DeflatedText& piece, std::string& out);

// Reads the text of pieces back a part at a time, into a buffer of the caller's: a large text
// is sent without ever being whole in memory.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Starts on `piece`, which must live until it has been read out.
  void start(const DeflatedText& piece);
  // Writes the next bytes of the piece's text to `out`, at most `room`; 0 once it is read out.
  size_t read(char* out, size_t room);

 private:
  struct Stream;
  std::unique_ptr<Stream> z_;
  size_t left_ = 0;
};

// One gzip member made of pieces in order.
class GzipWriter {
 public:
  GzipWriter();
  void add(const DeflatedText& piece);                  // copied
  void add(std::shared_ptr<const DeflatedText> piece);  // shared, not copied
  void add(std::string_view text);                      // compressed here
  // The finished member as parts in order, valid while the writer lives; the writer is spent.
  const std::vector<std::string_view>& finishInParts();
  // The finished member as one text; the writer is spent.
  std::string finish();

 private:
  std::string& own();

  std::vector<std::string_view> parts_;
  std::deque<std::string> own_;  // the parts made or copied here; a deque never moves them
  std::vector<std::shared_ptr<const DeflatedText>> shared_;
  uint32_t crc_ = 0;
  uint64_t length_ = 0;
};

// Whether an Accept-Encoding header value allows a gzip answer.
bool acceptsGzip(std::string_view acceptEncoding);

}  // namespace tarnwick
