// Reads arbitrary bytes as a tag JSON document; a value that reads must write
// out and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/tag_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = plovik::json_read_document(text);
  if (!value) return 0;
  std::string written;
  plovik::json_write_value(*value, written);
  const auto back = plovik::json_read_document(written);
  if (!back || *back != *value) std::abort();
  return 0;
}
