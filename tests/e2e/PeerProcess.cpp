/*
 * Drives a peer program through JSON lines and supplies the file and network helpers its tests
 * need. Output is read only while a method waits: ReadOne appends each line to mLines, and the
 * waiting methods scan that list, then call ReadOne again until they find a match, the deadline
 * passes or the process ends. Lines are not removed, so one that arrives during an unrelated wait
 * can still be found later. mRunning turns false once an exit is noticed or Kill is called, and
 * from then on nothing more is read.
 */
#include "e2e/PeerProcess.hpp"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace E2E {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative: a deadline already passed gives 0 ms. Fractions are cut off, so 0.4 ms left also
// gives 0, and callers compare the clock themselves before giving up.
std::chrono::milliseconds Left(Clock::time_point aDeadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - Clock::now());
    return left.count() > 0 ? left : 0ms;
}

// The object check comes first because value() throws on other JSON, such as a line that is just a
// number.
bool IsEvent(const Json& aLine, const std::string& aName) {
    return aLine.is_object() && aLine.value("event", "") == aName;
}

// The first executable match wins, in the order listed; if there is none, the bare name is
// returned.
std::string Program(const std::string& aName) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const auto path = std::string(folder) + aName;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return aName;
}

} // namespace

std::string PeerProgram() {
    return PARVEL_PEER_PROGRAM;
}

std::string SystemProgram(const std::string& aName) {
    return Program(aName);
}

PeerProcess::PeerProcess(parvel::test::NetworkNamespaces& aNamespaces, std::size_t aIndex,
                         const std::vector<std::string>& aLauncher, const std::vector<std::string>& aArguments)
    : mNamespace(aNamespaces.Name(aIndex)), mAddress(aNamespaces.Address(aIndex)) {
    auto argv = aLauncher;
    argv.push_back(PeerProgram());
    argv.insert(argv.end(), aArguments.begin(), aArguments.end());
    // The process is borrowed from Spawn and not deleted here.
    mProcess = &aNamespaces.Spawn(mNamespace, argv);
    // Must be set before the wait, since ReadOne refuses to read otherwise.
    mRunning = true;
    if (!WaitEvent("Ready", 20s)) {
        throw std::runtime_error(fmt::format("parvel-peer in {} did not get ready", mNamespace));
    }
}

PeerProcess::~PeerProcess() {
    // Any exit code counts as stopped, even a nonzero one; only an empty result leads to Kill.
    if (mRunning && !Stop(10s)) {
        Kill();
    }
}

bool PeerProcess::ReadOne(std::chrono::milliseconds aTimeout) {
    if (!mRunning) {
        return false;
    }
    const auto line = mProcess->ReadLine(aTimeout);
    if (!line) {
        // The exit is checked only when no line came, so output still waiting is read before
        // mRunning turns false.
        if (mProcess->Wait(0ms)) {
            mRunning = false;
        }
        return false;
    }
    // The last argument turns parse exceptions off; bad text comes back as a discarded value.
    auto parsed = Json::parse(*line, nullptr, false);
    if (parsed.is_discarded()) {
        // Kept, so that a test that looks at every line sees it.
        parsed = Json{{"unparsed", *line}};
    }
    mLines.push_back(std::move(parsed));
    return true;
}

void PeerProcess::Write(std::string_view aText) {
    if (!mProcess->Write(aText)) {
        throw std::runtime_error(fmt::format("parvel-peer in {} takes no more input", mNamespace));
    }
}

void PeerProcess::CloseInput() {
    mProcess->CloseInput();
}

pid_t PeerProcess::Pid() const {
    return mProcess->GetPid();
}

Json PeerProcess::Command(Json aCommand, std::chrono::milliseconds aTimeout) {
    const auto id = mNextId++;
    // Replaces any id the caller had set.
    aCommand["id"] = id;
    // Only answers to this very line count, whatever ids earlier raw lines used.
    std::size_t seen = mLines.size();
    Write(aCommand.dump() + "\n");
    const auto deadline = Clock::now() + aTimeout;
    while (true) {
        for (; seen < mLines.size(); ++seen) {
            // Lines without an id yield -1, which cannot match because ids start at 1.
            if (mLines[seen].is_object() && mLines[seen].value("id", -1L) == id) {
                return mLines[seen];
            }
        }
        // A failed read alone does not end the wait; the deadline must have passed or the process
        // ended.
        if (!ReadOne(Left(deadline)) && (Clock::now() >= deadline || !mRunning)) {
            throw std::runtime_error(fmt::format("no result for {} within {} ms", aCommand.dump(), aTimeout.count()));
        }
    }
}

Json PeerProcess::Call(Json aCommand, std::chrono::milliseconds aTimeout) {
    const auto line = Command(aCommand, aTimeout);
    // A missing "ok" counts as failure.
    if (!line.value("ok", false)) {
        throw std::runtime_error(fmt::format("{} failed: {}", aCommand.dump(), line.dump()));
    }
    return line["result"];
}

std::optional<Json> PeerProcess::NextResult(std::chrono::milliseconds aTimeout) {
    const auto deadline = Clock::now() + aTimeout;
    std::size_t seen = 0;
    std::size_t results = 0;
    while (true) {
        for (; seen < mLines.size(); ++seen) {
            // Results are counted from the first line on each call. With mResultsTaken at 2, the
            // first two are passed over and the third is returned. Answers already returned by
            // Command are counted as well, because Command does not advance mResultsTaken.
            if (mLines[seen].is_object() && mLines[seen].contains("ok") && results++ == mResultsTaken) {
                ++mResultsTaken;
                return mLines[seen];
            }
        }
        if (!ReadOne(Left(deadline)) && (Clock::now() >= deadline || !mRunning)) {
            return std::nullopt;
        }
    }
}

std::optional<Json> PeerProcess::WaitEvent(const std::string& aName, const std::function<bool(const Json&)>& aMatch,
                                           std::chrono::milliseconds aTimeout) {
    const auto deadline = Clock::now() + aTimeout;
    // Starts at the oldest line, so repeating a call can return the same event; aMatch has to tell
    // a newer one apart. An index stays valid when ReadOne makes the vector grow.
    std::size_t seen = 0;
    while (true) {
        for (; seen < mLines.size(); ++seen) {
            if (IsEvent(mLines[seen], aName) && aMatch(mLines[seen])) {
                return mLines[seen];
            }
        }
        if (!ReadOne(Left(deadline)) && (Clock::now() >= deadline || !mRunning)) {
            return std::nullopt;
        }
    }
}

std::optional<Json> PeerProcess::WaitEvent(const std::string& aName, std::chrono::milliseconds aTimeout) {
    return WaitEvent(
        aName, [](const Json&) { return true; }, aTimeout);
}

std::vector<Json> PeerProcess::Events(const std::string& aName) const {
    std::vector<Json> events;
    for (const auto& line : mLines) {
        if (IsEvent(line, aName)) {
            events.push_back(line);
        }
    }
    return events;
}

void PeerProcess::Drain(std::chrono::milliseconds aTime) {
    const auto deadline = Clock::now() + aTime;
    // Ends early if the process exits.
    while (Clock::now() < deadline && mRunning) {
        ReadOne(Left(deadline));
    }
}

bool PeerProcess::WaitForPeer(const PeerProcess& aOther, std::chrono::milliseconds aTimeout) {
    // An addition seen before the call counts too.
    return WaitEvent(
               "OnPeerAdd", [&](const Json& aEvent) { return aEvent["peer"]["mIp"] == aOther.Address(); }, aTimeout)
        .has_value();
}

std::optional<int> PeerProcess::Stop(std::chrono::milliseconds aTimeout) {
    if (!mRunning) {
        return mProcess->Wait(aTimeout);
    }
    // Bypasses the throwing Write, as the destructor comes through here; if the peer takes no
    // input, the wait below still decides.
    mProcess->Write(R"({"command":"Stop"})"
                    "\n");
    const auto deadline = Clock::now() + aTimeout;
    // Everything the peer still prints is kept, up to its last line.
    while (ReadOne(Left(deadline))) {
    }
    // ReadOne may already have seen the exit, so this relies on Wait giving the code again.
    const auto code = mProcess->Wait(Left(deadline));
    mRunning = !code.has_value();
    return code;
}

void PeerProcess::Kill() {
    mProcess->Kill();
    mRunning = false;
}

void WritePattern(const std::filesystem::path& aPath, std::size_t aSize, unsigned aSeed) {
    std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 16);
    // The seed must not equal the constant: the state would be 0, and the shifts below would keep
    // it there. The state runs on across blocks, so they differ, and the same seed and size give
    // the same file.
    std::uint32_t state = 2463534242u ^ aSeed;
    for (std::size_t done = 0; done < aSize;) {
        const auto count = std::min(block.size(), aSize - done);
        for (std::size_t i = 0; i < count; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            block[i] = static_cast<char>(state);
        }
        out.write(block.data(), static_cast<std::streamsize>(count));
        done += count;
    }
    if (!out) {
        throw std::runtime_error("cannot write " + aPath.string());
    }
}

std::optional<std::uint64_t> FileHash(const std::filesystem::path& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::uint64_t hash = 14695981039346656037ull;
    std::vector<char> block(1 << 16);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last read usually falls short and ends the outer loop, but gcount still covers its
        // bytes. An empty file gives the starting value.
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            // The unsigned cast keeps bytes above 127 from being sign-extended into the upper bits
            // of the hash.
            hash = (hash ^ static_cast<unsigned char>(block[static_cast<std::size_t>(i)])) * 1099511628211ull;
        }
    }
    return hash;
}

bool IsPrefixOf(const std::filesystem::path& aPrefix, const std::filesystem::path& aWhole) {
    std::ifstream prefix(aPrefix, std::ios::binary);
    std::ifstream whole(aWhole, std::ios::binary);
    if (!prefix || !whole) {
        return false;
    }
    std::vector<char> a(1 << 16);
    std::vector<char> b(1 << 16);
    while (true) {
        prefix.read(a.data(), static_cast<std::streamsize>(a.size()));
        const auto count = prefix.gcount();
        // Reached after all earlier blocks matched, and at once for an empty prefix.
        if (count == 0) {
            return true;
        }
        whole.read(b.data(), count);
        // For a prefix of 70000 bytes the second block is 4464; a whole of 66000 has only 464 left
        // there, so the answer is false.
        if (whole.gcount() != count || !std::equal(a.begin(), a.begin() + count, b.begin())) {
            return false;
        }
    }
}

bool IpIn(parvel::test::NetworkNamespaces& aNamespaces, std::size_t aIndex, std::vector<std::string> aArguments) {
    aArguments.insert(aArguments.begin(), SystemProgram("ip"));
    // A command that outlasts the wait has no code and gives false.
    return aNamespaces.Spawn(aNamespaces.Name(aIndex), aArguments).Wait(10s) == 0;
}

void ShapeLink(parvel::test::NetworkNamespaces& aNamespaces, std::size_t aIndex, const std::string& aRate) {
    // With "replace" the call can be repeated to change the rate.
    auto& tc = aNamespaces.Spawn(aNamespaces.Name(aIndex),
                                 {Program("tc"), "qdisc", "replace", "dev", aNamespaces.Interface(aIndex), "root",
                                  "tbf", "rate", aRate, "burst", "64kb", "latency", "200ms"});
    const auto code = tc.Wait(10s);
    if (code != 0) {
        throw std::runtime_error(
            fmt::format("tc tbf in {} failed with {}", aNamespaces.Name(aIndex), code.value_or(-1)));
    }
}

} // namespace E2E
