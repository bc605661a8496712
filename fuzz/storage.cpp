// Decodes arbitrary bytes as a storage database file, as a file left damaged
// or written by someone else would be read. Decoding stays inside the bytes,
// and what it yields survives an encode/decode round trip.

#include <cstddef>
#include <cstdint>
#include <span>

#include "cpp/shared/Storage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    const auto items = NQM::Storage::Decode(std::span(aData, aSize));
    const auto bytes = NQM::Storage::Encode(items);
    if (NQM::Storage::Decode(bytes) != items) {
        __builtin_trap();
    }
    return 0;
}
