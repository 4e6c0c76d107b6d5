// A text read out a part at a time into a buffer of the reader's user, for texts too large to
// put together whole first: a large state's answer is megabytes, asked for by every open page
// every few seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick {

class TextReader {
 public:
  virtual ~TextReader() = default;
  virtual uint64_t size() const = 0;
  // Copies the next bytes to `out`, at most `room`; 0 once everything was read.
  virtual size_t read(char* out, size_t room) = 0;
};

// Everything `reader` has left, as one text.
inline std::string readWhole(TextReader& reader) {
  std::string text(reader.size(), '\0');
  size_t done = 0;
  while (size_t n = reader.read(text.data() + done, text.size() - done)) done += n;
  text.resize(done);
  return text;
}

}  // namespace tarnwick
