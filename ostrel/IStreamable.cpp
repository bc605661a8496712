/*
 * Points a record's stream at the right bytes, then lets the record's own field code run over it.
 */
#include "ostrel/IStreamable.hpp"

namespace ostrel {

std::vector<std::uint8_t>& IStreamable::ToBytes() {
    mStream.Reset();
    Serialize();
    return mStream.GetOwned();
}

void IStreamable::FromBytes(std::span<const std::uint8_t> aBytes) {
    mStream.Attach(aBytes);
    Deserialize();
}

} // namespace ostrel
