// File data over one framed loopback connection, each 10 MiB chunk answered by an
// ACK, against a plain asio socket pushing the same bytes without framing; and the
// round trip of one small message and its ACK, against the same exchange of raw
// bytes. Each end of a connection has an io_context and a thread of its own, as two
// peers would.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>

#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/tcp/clients/TCPClient.hpp"
#include "ipc/networking/tcp/servers/TCPServerRaw.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace {

namespace M = IPC::Networking::Messages;
using IPC::Networking::TCP::Clients::TCPClient;
using IPC::Networking::TCP::Servers::TCPServerRaw;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using Received = rd::expected<M::Message, std::error_code>;
using tcp = asio::ip::tcp;

constexpr std::size_t ChunkSize = 10u << 20;
constexpr int Chunks = 20;
constexpr int Exchanges = 4000;
constexpr std::size_t SmallFrame = 25 + 18;

// One end: an io_context served by a thread of its own until the end is destroyed.
class End {
public:
    End() : mGuard(asio::make_work_guard(mIo.GetContext())), mThread([this] { mIo.GetContext().run(); }) {}
    ~End() { Stop(); }

    // Ends the thread; what is still pending is destroyed with the io_context.
    void Stop() {
        if (mThread.joinable()) {
            mGuard.reset();
            mIo.Stop();
            mThread.join();
        }
    }
    IPC::Wrappers::IOContext& Io() { return mIo; }
    asio::io_context& Context() { return mIo.GetContext(); }

private:
    IPC::Wrappers::IOContext mIo{1};
    asio::executor_work_guard<asio::io_context::executor_type> mGuard;
    std::thread mThread;
};

// Answers every received message with an ACK until the connection ends.
void Answer(TCPClient aClient) {
    aClient.Receive([aClient](Received&& aResult) mutable {
        if (!aResult) {
            return;
        }
        M::Message ack(new M::MessageAck());
        aClient.Send(ack, [aClient](std::error_code aError) {
            if (!aError) {
                Answer(aClient);
            }
        });
    });
}

// A framed connection from a client end to a server end that answers with ACKs.
struct Framed {
    End server;
    End client;
    std::shared_ptr<TCPServerRaw> listener = std::make_shared<TCPServerRaw>(server.Io(), 0);
    TCPClient connection{client.Io()};

    Framed() {
        listener->AcceptAsync([](TCPClient&& aClient) { Answer(aClient); });
        std::promise<std::error_code> connected;
        connection.ConnectAsync("127.0.0.1", listener->GetPort(),
                                [&](std::error_code aError) { connected.set_value(aError); });
        if (connected.get_future().get()) {
            throw std::runtime_error("connect failed");
        }
    }
    ~Framed() {
        client.Stop();
        server.Stop();
    }

    // Sends aMessages one after the other, each once its predecessor's ACK is in.
    void Converse(std::function<M::Message(int)> aMake, int aCount, std::vector<double>* aRoundTrips = nullptr) {
        std::promise<void> done;
        std::function<void(int)> next = [&](int aIndex) {
            if (aIndex == aCount) {
                done.set_value();
                return;
            }
            const auto start = Clock::now();
            auto message = aMake(aIndex);
            connection.Send(message, [&, aIndex, start](std::error_code aError) {
                if (aError) {
                    throw std::system_error(aError);
                }
                connection.Receive([&, aIndex, start](Received&& aResult) {
                    if (!aResult) {
                        throw std::system_error(aResult.error());
                    }
                    if (aRoundTrips != nullptr) {
                        aRoundTrips->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                    }
                    next(aIndex + 1);
                });
            });
        };
        asio::post(client.Context(), [&] { next(0); });
        done.get_future().get();
        // The handler that signalled may still be on its way out; let it finish before next goes.
        std::promise<void> drained;
        asio::post(client.Context(), [&] { drained.set_value(); });
        drained.get_future().get();
    }
};

// A plain connection: a connected pair of sockets, one on each end.
struct Plain {
    End server;
    End client;
    tcp::socket receiver{server.Context()};
    tcp::socket sender{client.Context()};

    Plain() {
        tcp::acceptor acceptor(server.Context(), {asio::ip::address_v4::loopback(), 0});
        sender.connect(acceptor.local_endpoint());
        acceptor.accept(receiver);
        sender.set_option(tcp::no_delay(true));
        receiver.set_option(tcp::no_delay(true));
    }
    ~Plain() {
        client.Stop();
        server.Stop();
    }
};

double FramedSeconds(const Bytes& aChunk) {
    Framed framed;
    // The chunks are read before the clock starts, as the plain side's are.
    std::vector<M::Message> messages;
    for (int i = 0; i < Chunks; ++i) {
        messages.emplace_back(new M::MessageFileData(Bytes(aChunk), IPC::Utilities::GUID()));
    }
    const auto start = Clock::now();
    framed.Converse([&](int aIndex) { return messages[static_cast<std::size_t>(aIndex)]; }, Chunks);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double PlainSeconds(const Bytes& aChunk) {
    Plain plain;
    Bytes sink(ChunkSize);
    std::promise<void> received;
    std::function<void(int)> read = [&](int aIndex) {
        if (aIndex == Chunks) {
            received.set_value();
            return;
        }
        asio::async_read(plain.receiver, asio::buffer(sink), [&, aIndex](std::error_code aError, std::size_t) {
            if (aError) {
                throw std::system_error(aError);
            }
            read(aIndex + 1);
        });
    };
    std::function<void(int)> write = [&](int aIndex) {
        if (aIndex == Chunks) {
            return;
        }
        asio::async_write(plain.sender, asio::buffer(aChunk), [&, aIndex](std::error_code aError, std::size_t) {
            if (aError) {
                throw std::system_error(aError);
            }
            write(aIndex + 1);
        });
    };
    const auto start = Clock::now();
    asio::post(plain.server.Context(), [&] { read(0); });
    asio::post(plain.client.Context(), [&] { write(0); });
    received.get_future().get();
    const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The handlers refer to the locals above: no thread may run them past this point.
    plain.client.Stop();
    plain.server.Stop();
    return seconds;
}

double Percentile(std::vector<double> aValues, double aShare) {
    std::sort(aValues.begin(), aValues.end());
    return aValues[static_cast<std::size_t>(aShare * static_cast<double>(aValues.size() - 1))];
}

void BM_FileDataFramedVsPlain(benchmark::State& aState) {
    const Bytes chunk(ChunkSize, 0x5a);
    double framed = 0;
    double plain = 0;
    for (auto _ : aState) {
        // Alternate so that both see the same machine load.
        plain += PlainSeconds(chunk);
        framed += FramedSeconds(chunk);
    }
    const double megabytes = static_cast<double>(ChunkSize) * Chunks * static_cast<double>(aState.iterations()) / 1e6;
    aState.counters["framed_MBps"] = megabytes / framed;
    aState.counters["plain_MBps"] = megabytes / plain;
    aState.counters["ratio"] = (megabytes / framed) / (megabytes / plain);
}
BENCHMARK(BM_FileDataFramedVsPlain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SmallRoundTrip(benchmark::State& aState) {
    std::vector<double> framed;
    std::vector<double> plain;
    for (auto _ : aState) {
        {
            Framed connection;
            connection.Converse([](int) { return M::Message(new M::MessageAck()); }, Exchanges, &framed);
        }
        {
            // The same 43 bytes each way, answered as they arrive.
            Plain connection;
            std::array<std::uint8_t, SmallFrame> out{};
            std::array<std::uint8_t, SmallFrame> in{};
            std::array<std::uint8_t, SmallFrame> echo{};
            std::function<void()> serve = [&] {
                asio::async_read(connection.receiver, asio::buffer(echo), [&](std::error_code aError, std::size_t) {
                    if (!aError) {
                        asio::async_write(connection.receiver, asio::buffer(echo),
                                          [&](std::error_code aWritten, std::size_t) {
                                              if (!aWritten) {
                                                  serve();
                                              }
                                          });
                    }
                });
            };
            asio::post(connection.server.Context(), serve);
            for (int i = 0; i < Exchanges; ++i) {
                const auto start = Clock::now();
                asio::write(connection.sender, asio::buffer(out));
                asio::read(connection.sender, asio::buffer(in));
                plain.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            connection.client.Stop();
            connection.server.Stop();
        }
    }
    aState.counters["framed_median_us"] = Percentile(framed, 0.5);
    aState.counters["framed_p99_us"] = Percentile(framed, 0.99);
    aState.counters["plain_median_us"] = Percentile(plain, 0.5);
    aState.counters["plain_p99_us"] = Percentile(plain, 0.99);
}
BENCHMARK(BM_SmallRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
