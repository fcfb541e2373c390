// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator as a Modbus TCP gateway would show its modules: each request's unit
// id is the station it goes to on the line behind. Served through libmodbus on a
// thread of its own, beside the pseudo-terminal.
#pragma once

#include "codec/codec.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _modbus;

namespace tqm::sim {

struct ListenAddress
{
    static constexpr const char *kLoopback = "127.0.0.1";

    std::string host = kLoopback;
    int port = 0; // 0: a free port, chosen by the system
};

// "PORT", "HOST:PORT" or "[IPv6]:PORT"; nothing when it is none of these.
std::optional<ListenAddress> parseListenAddress(const std::string &text);

class TcpServer
{
public:
    // The answer of the module(s) to one RTU frame (station … CRC), if any.
    using Module = std::function<std::optional<ByteArray>(const ByteArray &frame)>;
    // One line of the simulator's log: a tag (rx, tx, --) and its text.
    using Log = std::function<void(const std::string &tag, const std::string &text)>;

    TcpServer(Module module, Log log, int answerDelayMs);
    ~TcpServer();
    TcpServer(const TcpServer &) = delete;
    TcpServer &operator=(const TcpServer &) = delete;

    // Listens and starts serving; false, with `error` set, when the address is taken
    // or wrong.
    bool start(const ListenAddress &address, std::string &error);
    // The address it listens on, the port chosen: "127.0.0.1:40123".
    const std::string &address() const { return m_address; }

private:
    void run();
    void accept();
    // False when the client is gone.
    bool serve(int client);
    ByteArray answerTo(const ByteArray &request);

    Module m_module;
    Log m_log;
    int m_answerDelayMs;
    _modbus *m_context = nullptr;
    int m_listener = -1;
    std::vector<int> m_clients;
    std::string m_address;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace tqm::sim
