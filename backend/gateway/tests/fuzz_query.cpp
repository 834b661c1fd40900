// libFuzzer entry for the query-string parser and renderer (clang: -fsanitize=fuzzer).
#include "gateway/rest/fuzzquery.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    korvi::gw::rest::fuzzOneQuery(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
