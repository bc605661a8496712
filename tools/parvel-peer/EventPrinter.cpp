/*
 * Turns the engine's callbacks into JSON lines. Each handler gives Emit its event name and a
 * function that adds the records; Emit starts the line, runs that function and passes the line to
 * the writer, so conversion failures are dealt with in one place. The writer is held by reference
 * and must outlive the printer. The printer has no other state and takes no lock, so if events
 * arrive on several threads, keeping their lines apart is up to the writer.
 */
#include "tools/parvel-peer/EventPrinter.hpp"

namespace Tools::Peer {

EventPrinter::EventPrinter(LineWriter& aWriter) : mWriter(aWriter) {}

Json EventPrinter::EventLine(const std::string& aName) {
    return Json{{"event", aName}, {"at", LineWriter::Now()}};
}

// Runs aFill before it returns and does not keep it, which is why the handlers may capture their
// arguments by reference.
void EventPrinter::Emit(const std::string& aName, const std::function<void(Json&)>& aFill) {
    auto line = EventLine(aName);
    try {
        aFill(line);
    } catch (const std::exception& aError) {
        // A record the engine let through with a value that has no name: report the event anyway.
        line = EventLine(aName);
        // The line was started afresh, so records added before the failure are gone too: if "peer"
        // converts and "progress" throws, the output has only "event", "at" and "invalid".
        line["invalid"] = aError.what();
    }
    // Outside the try block, so only failures of the conversion end up under "invalid", not those
    // of writing.
    mWriter.Write(line);
}

void EventPrinter::OnSendText(const ContentPeer& aPeer, const ContentText& aText) {
    Emit("OnSendText", [&](Json& aLine) {
        aLine["peer"] = ToJson(aPeer);
        aLine["text"] = ToJson(aText);
    });
}

void EventPrinter::OnSendFileInfo(const ContentPeer& aPeer, const ContentFileInfo& aFileInfo) {
    Emit("OnSendFileInfo", [&](Json& aLine) {
        aLine["peer"] = ToJson(aPeer);
        aLine["fileInfo"] = ToJson(aFileInfo);
    });
}

void EventPrinter::OnSendProgressFile(const ContentPeer& aPeer, const IPC::Models::Progress& aProgress) {
    Emit("OnSendProgressFile", [&](Json& aLine) {
        aLine["peer"] = ToJson(aPeer);
        aLine["progress"] = ToJson(aProgress);
    });
}

void EventPrinter::OnReceiveText(const ContentPeer& aPeer, const ContentText& aText) {
    Emit("OnReceiveText", [&](Json& aLine) {
        aLine["peer"] = ToJson(aPeer);
        aLine["text"] = ToJson(aText);
    });
}

void EventPrinter::OnReceiveFileInfo(const ContentPeer& aPeer, const ContentFileInfo& aFileInfo) {
    Emit("OnReceiveFileInfo", [&](Json& aLine) {
        aLine["peer"] = ToJson(aPeer);
        aLine["fileInfo"] = ToJson(aFileInfo);
    });
}

void EventPrinter::OnReceiveProgressFile(const ContentPeer& aPeer, const IPC::Models::Progress& aProgress) {
    Emit("OnReceiveProgressFile", [&](Json& aLine) {
        aLine["peer"] = ToJson(aPeer);
        aLine["progress"] = ToJson(aProgress);
    });
}

void EventPrinter::OnChangeMessageStatus(const ContentPeer& aPeer, const ContentStatus& aStatus) {
    Emit("OnChangeMessageStatus", [&](Json& aLine) {
        aLine["peer"] = ToJson(aPeer);
        aLine["status"] = ToJson(aStatus);
    });
}

void EventPrinter::OnPeerAdd(const ContentPeer& aPeer) {
    Emit("OnPeerAdd", [&](Json& aLine) { aLine["peer"] = ToJson(aPeer); });
}

void EventPrinter::OnPeerUpdate(const ContentPeer& aPeer) {
    Emit("OnPeerUpdate", [&](Json& aLine) { aLine["peer"] = ToJson(aPeer); });
}

void EventPrinter::OnError(const ContentError& aError) {
    Emit("OnError", [&](Json& aLine) { aLine["error"] = ToJson(aError); });
}

void EventPrinter::OnPeerIdentityChanged(const IPC::Networking::Security::PeerSecurity& aKnown,
                                         const std::string& aSeenFingerprint) {
    Emit("OnPeerIdentityChanged", [&](Json& aLine) {
        aLine["known"] = ToJson(aKnown);
        aLine["seenFingerprint"] = aSeenFingerprint;
    });
}

void EventPrinter::OnTransferEnd(const ContentPeer& aPeer, const IPC::Models::TransferEnd& aEnd) {
    // The end record holds three enum values written by name; a single one that cannot be
    // converted replaces the whole line, peer included.
    Emit("OnTransferEnd", [&](Json& aLine) {
        aLine["peer"] = ToJson(aPeer);
        aLine["end"] = ToJson(aEnd);
    });
}

} // namespace Tools::Peer
