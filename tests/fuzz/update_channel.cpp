// The update channel document: a body of at most the document limit, read generically and
// handed to the page as the command's answer.
#include "fuzz.hpp"
#include "update/http.hpp"
#include "models.hpp"
#include "base/utf8.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto body = fuzz::as_text(data, size);
  if (body.size() > kDocumentLimit) return 0;
  auto doc = parse_generic_json(body);
  if (!doc) {
    FUZZ_CHECK(is_valid_utf8(utf8_lossy("Invalid update channel JSON: " + doc.error())));
    return 0;
  }
  OrderedJson answer = OrderedJson::object();
  answer["ok"] = OrderedJson(*doc);
  FUZZ_CHECK(is_valid_utf8(dump_compact(answer)));
  return 0;
}
