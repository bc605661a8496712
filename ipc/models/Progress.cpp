/*
 * Streams a progress report and judges completion by the percentage alone, without looking at the
 * current and total values.
 */
#include "ipc/models/Progress.hpp"

#include <cmath>
#include <limits>

namespace IPC::Models {

Progress::Progress() = default;

Progress::Progress(Type aType, double aCurrent, double aTotal, double aPercentage, const Utilities::GUID& aGuid)
    : mType(aType), mCurrent(aCurrent), mTotal(aTotal), mPercentage(aPercentage), mGuid(aGuid) {}

// Deserialize has to read in this same order.
void Progress::Serialize() {
    mSerializer.Write(mGuid);
    mSerializer.Write(mType);
    mSerializer.Write(mCurrent);
    mSerializer.Write(mTotal);
    mSerializer.Write(mPercentage);
}

void Progress::Deserialize() {
    mDeserializer.Read(mGuid);
    mDeserializer.Read(mType);
    mDeserializer.Read(mCurrent);
    mDeserializer.Read(mTotal);
    mDeserializer.Read(mPercentage);
}

bool Progress::IsCompleted() const {
    // Doubles next to 100 lie about 1.4e-14 apart, far more than epsilon (about 2.2e-16), so only
    // exactly 100.0 passes; 99.99999999999999 and NaN do not.
    return std::abs(mPercentage - 100.0) < std::numeric_limits<double>::epsilon();
}

} // namespace IPC::Models
