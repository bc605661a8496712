/*
 * Maps command names to functions that read their arguments from the JSON object, call the network
 * manager and convert what comes back. The constructor fills the table; Handle parses a line,
 * looks the name up, runs the function and wraps its value in a result line. The functions report
 * a bad argument by throwing, and Handle turns that into an error line, so none of them builds an
 * answer itself. A command with nothing to tell returns null, which still gives an "ok": true
 * line.
 */
#include "tools/parvel-peer/CommandRunner.hpp"

#include <exception>
#include <optional>

#include <fmt/format.h>

#include "ipc/networking/managers/ManagerNetwork.hpp"
#include "ipc/utilities/ips/IPFinder.hpp"

namespace Tools::Peer {

using IPC::Networking::Messages::Contents::ContentFileInfo;
using IPC::Networking::Messages::Contents::ContentText;

// The functions capture this, and a copied table would still point at the first runner, which is
// why the class cannot be copied. The manager is held by reference and must outlive the runner.
CommandRunner::CommandRunner(IPC::Networking::Managers::ManagerNetwork& aNetwork) : mNetwork(aNetwork) {
    mCommands.emplace("SendText", [this](const Json& aObject) {
        const auto ip = IpMember(aObject, "ip");
        // Kept in a local so that the record sent is also the one returned: the result line tells
        // the caller the mGuid and mTimestamp of its message.
        const ContentText text(StringMember(aObject, "text"));
        mNetwork.SendText(ip, text);
        return ToJson(text);
    });
    mCommands.emplace("SendFileInfo", [this](const Json& aObject) {
        const auto ip = IpMember(aObject, "ip");
        const ContentFileInfo info(StringMember(aObject, "path"), std::nullopt);
        mNetwork.SendFileInfo(ip, info);
        return ToJson(info);
    });
    mCommands.emplace("HoldAnnouncements", [this](const Json&) {
        mNetwork.HoldAnnouncements();
        return Json(nullptr);
    });
    mCommands.emplace("ReleaseAnnouncements", [this](const Json&) {
        mNetwork.ReleaseAnnouncements();
        return Json(nullptr);
    });
    mCommands.emplace("SendFileRequest", [this](const Json& aObject) {
        // The arguments are converted in statements of their own before the engine is called, so a
        // bad one leaves the engine untouched. With both "ip" and "fileInfo" wrong, the error
        // names "ip".
        const auto ip = IpMember(aObject, "ip");
        const auto receiverPath = StringMember(aObject, "receiverPath");
        const auto info = FileInfoFromJson(Member(aObject, "fileInfo"), "fileInfo");
        mNetwork.SendFileRequest(ip, receiverPath, info);
        return Json(nullptr);
    });
    mCommands.emplace("CancelFileTransfer", [this](const Json& aObject) {
        mNetwork.CancelFileTransfer(GuidFromJson(Member(aObject, "guid"), "guid"));
        return Json(nullptr);
    });
    mCommands.emplace("AddCandidate", [this](const Json& aObject) {
        mNetwork.AddCandidate(IpMember(aObject, "ip"));
        return Json(nullptr);
    });
    mCommands.emplace("RefreshPeerStatus", [this](const Json& aObject) {
        // Needs mIp, mName, mOnline and mOs. A peer object as printed in an event can be passed
        // back whole, since its other members are ignored.
        mNetwork.RefreshPeerStatus(PeerFromJson(Member(aObject, "peer"), "peer"));
        return Json(nullptr);
    });
    mCommands.emplace("SetName", [this](const Json& aObject) {
        mNetwork.SetName(StringMember(aObject, "name"));
        return Json(nullptr);
    });
    mCommands.emplace("SetOnline", [this](const Json& aObject) {
        mNetwork.SetOnline(BoolMember(aObject, "online"));
        return Json(nullptr);
    });
    mCommands.emplace("Broadcast", [this](const Json&) {
        mNetwork.Broadcast();
        return Json(nullptr);
    });
    mCommands.emplace("UpdateMessageStatus", [this](const Json& aObject) {
        const auto ip = IpMember(aObject, "ip");
        mNetwork.UpdateMessageStatus(ip, StatusFromJson(Member(aObject, "status"), "status"));
        return Json(nullptr);
    });
    mCommands.emplace("DeclineFileInfo", [this](const Json& aObject) {
        mNetwork.DeclineFileInfo(IpMember(aObject, "ip"), GuidFromJson(Member(aObject, "guid"), "guid"));
        return Json(nullptr);
    });
    mCommands.emplace("GetFileModified", [](const Json& aObject) {
        // Goes out as a decimal string, the form that ServeFileInfo and ResendFileInfo accept back
        // as "modified".
        return Json(std::to_string(
            IPC::Networking::Managers::ManagerNetwork::GetFileModified(StringMember(aObject, "path"))));
    });
    mCommands.emplace("ServeFileInfo", [this](const Json& aObject) {
        const auto ip = IpMember(aObject, "ip");
        const auto info = FileInfoFromJson(Member(aObject, "fileInfo"), "fileInfo");
        mNetwork.ServeFileInfo(ip, info, U64FromJson(Member(aObject, "modified"), "modified"));
        return Json(nullptr);
    });
    mCommands.emplace("ResendFileInfo", [this](const Json& aObject) {
        const auto ip = IpMember(aObject, "ip");
        const auto info = FileInfoFromJson(Member(aObject, "fileInfo"), "fileInfo");
        mNetwork.ResendFileInfo(ip, info, U64FromJson(Member(aObject, "modified"), "modified"));
        return Json(nullptr);
    });
    mCommands.emplace("ResendText", [this](const Json& aObject) {
        const auto ip = IpMember(aObject, "ip");
        // Unlike SendText, this takes a complete text record, so the message goes out again with
        // the guid and timestamp it already had. The caller holds that record, so the result is
        // null.
        const auto text = TextFromJson(Member(aObject, "text"), "text");
        mNetwork.SendText(ip, text);
        return Json(nullptr);
    });
    mCommands.emplace("GetPeerSelf", [this](const Json&) { return ToJson(mNetwork.GetPeerSelf()); });
    mCommands.emplace("GetNICs", [](const Json&) { return ToJson(IPC::Utilities::IPs::IPFinder::GetNICs()); });
    mCommands.emplace("GetSecurity", [this](const Json&) {
        return Json{{"fingerprint", mNetwork.GetFingerprint()}, {"code", mNetwork.GetFingerprintCode()}};
    });
    mCommands.emplace("GetPeerSecurity",
                      [this](const Json& aObject) { return ToJson(mNetwork.GetPeerSecurity(IpMember(aObject, "ip"))); });
    mCommands.emplace("MarkPeerVerified",
                      [this](const Json& aObject) { return Json(mNetwork.MarkPeerVerified(IpMember(aObject, "ip"))); });
    mCommands.emplace("ForgetPeer",
                      [this](const Json& aObject) { return Json(mNetwork.ForgetPeer(IpMember(aObject, "ip"))); });
    mCommands.emplace("Stop", [this](const Json&) {
        // Only sets a flag: the command still gets its result line, and the caller of Handle has
        // to ask IsStopRequested afterwards. Nothing in this class clears the flag again.
        mStopRequested = true;
        return Json(nullptr);
    });
}

Json CommandRunner::Handle(std::string_view aLine) {
    const auto command = CommandLine::Parse(aLine);
    // Must come before the lookup: after a failed parse mName can be empty and mObject null.
    if (!command.mError.empty()) {
        return command.Error(command.mError);
    }
    // The match is exact, including case: "stop" is an unknown command, "Stop" is not.
    const auto found = mCommands.find(command.mName);
    if (found == mCommands.end()) {
        return command.Error(fmt::format("unknown command \"{}\"", command.mName));
    }
    // Covers the argument readers, the engine call and the conversion of its result alike. An
    // error raised while converting the result therefore also gives an "ok": false line, although
    // the engine call has already been made.
    try {
        return command.Result(found->second(command.mObject));
    } catch (const std::exception& aError) {
        return command.Error(aError.what());
    }
}

} // namespace Tools::Peer
