#pragma once

#include "ipc/models/ProgressType.hpp"
#include "ipc/utilities/guids/GUID.hpp"
#include "ostrel/IStreamable.hpp"

namespace IPC::Models {

// How far a file transfer has come.
class Progress final : public ostrel::IStreamable {
public:
    using Type = ProgressType;

    Progress();
    Progress(Type aType, double aCurrent, double aTotal, double aPercentage, const Utilities::GUID& aGuid);

    // GUID, type, then current, total and percentage.
    void Serialize() override;
    void Deserialize() override;

    Type GetType() const { return mType; }
    double GetCurrent() const { return mCurrent; }
    void SetCurrent(double aCurrent) { mCurrent = aCurrent; }
    double GetTotal() const { return mTotal; }
    double GetPercentage() const { return mPercentage; }
    void SetPercentage(double aPercentage) { mPercentage = aPercentage; }
    const Utilities::GUID& GetGuid() const { return mGuid; }

    // The percentage is 100 to within the machine epsilon.
    bool IsCompleted() const;

private:
    Type mType = Type::UNKNOWN;
    double mCurrent = 0;
    double mTotal = 0;
    double mPercentage = 0;
    Utilities::GUID mGuid;
};

} // namespace IPC::Models
