// SPDX-License-Identifier: GPL-3.0-or-later
#include "tcpserver.h"

#include "protocol/registers.h"
#include "protocol/valuerules.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tqm::sim {

namespace {

// The poll timeout: run checks m_stop at least this often, which bounds how long the destructor's
// join waits while the thread is idle.
constexpr int kPollMs = 100; // how soon a stop is seen
constexpr int kBacklog = 8;
// Bytes 0 to 5 are the transaction, protocol and length fields and byte 6 is the unit id, so the
// PDU starts at offset 7.
constexpr std::size_t kMbapLength = 7; // transaction, protocol, length, unit

// Gives the numeric local address of the socket, with IPv6 hosts in brackets as "[::1]:40123", or
// an empty string when either lookup fails.
std::string numericAddress(int socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || ::getnameinfo(reinterpret_cast<sockaddr *>(&address),
                         length,
                         host,
                         sizeof host,
                         port,
                         sizeof port,
                         NI_NUMERICHOST | NI_NUMERICSERV)
               != 0)
        return {};
    const std::string hostText = address.ss_family == AF_INET6 ? '[' + std::string(host) + ']'
                                                               : std::string(host);
    return hostText + ':' + port;
}

} // namespace

std::optional<ListenAddress> parseListenAddress(const std::string &text)
{
    ListenAddress address;
    std::string_view port = text;
    // Brackets let an IPv6 host contain colons: "[::1]:502" gives host "::1" and port 502, while
    // "[]:502" (close at 1) and a missing "]:" are refused.
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find("]:");
        if (close == std::string::npos || close == 1)
            return std::nullopt;
        address.host = text.substr(1, close - 1);
        port = std::string_view(text).substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        // An unbracketed host may hold only one colon, so a bare "::1:502" and ":502" are refused.
        // Plain "502" keeps the loopback host.
        if (colon == 0 || text.find(':') != colon)
            return std::nullopt;
        address.host = text.substr(0, colon);
        port = std::string_view(text).substr(colon + 1);
    }
    const auto number = rules::wholeNumber(port, 0, 65535);
    if (!number)
        return std::nullopt;
    address.port = static_cast<int>(*number);
    return address;
}

TcpServer::TcpServer(Module module, Log log, int answerDelayMs)
    : m_module(std::move(module))
    , m_log(std::move(log))
    , m_answerDelayMs(answerDelayMs)
{}

TcpServer::~TcpServer()
{
    // The serving thread is stopped and joined before the sockets and the context are freed,
    // because it uses all of them.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    for (const int client : m_clients)
        ::close(client);
    if (m_listener >= 0)
        ::close(m_listener);
    if (m_context)
        modbus_free(m_context);
}

bool TcpServer::start(const ListenAddress &address, std::string &error)
{
    // libmodbus takes the port as a service string; port 0 asks the system for a free port.
    m_context = modbus_new_tcp_pi(address.host.c_str(), std::to_string(address.port).c_str());
    if (!m_context) {
        error = std::strerror(errno);
        return false;
    }
    // errno is cleared so that a listen failure that sets no errno is reported as "no such
    // address" rather than with a stale error.
    errno = 0;
    m_listener = modbus_tcp_pi_listen(m_context, kBacklog);
    if (m_listener < 0) {
        error = "cannot listen on " + address.host + ':' + std::to_string(address.port) + ": "
                + (errno != 0 ? std::strerror(errno) : "no such address");
        return false;
    }
    // A half request must not hold the other clients up for long.
    modbus_set_byte_timeout(m_context, 0, 200'000);
    // Read from the listening socket, so with port 0 it shows the port that was actually chosen.
    m_address = numericAddress(m_listener);
    // The thread starts last, once the context, listener and address are all set.
    m_thread = std::thread([this] { run(); });
    return true;
}

void TcpServer::run()
{
    while (!m_stop) {
        // The poll list is rebuilt each round because m_clients changes; entry 0 is always the
        // listener, and a client accepted this round is first watched in the next.
        std::vector<pollfd> watched{{m_listener, POLLIN, 0}};
        for (const int client : m_clients)
            watched.push_back({client, POLLIN, 0});
        // A timeout or a poll error just loops back to check m_stop again.
        if (::poll(watched.data(), watched.size(), kPollMs) <= 0)
            continue;
        if (watched[0].revents & POLLIN)
            accept();
        for (std::size_t i = 1; i < watched.size(); ++i) {
            const int client = watched[i].fd;
            if (watched[i].revents == 0 || serve(client))
                continue;
            ::close(client);
            // Erasing is possible while iterating because the loop walks `watched`, a copy of the
            // client list.
            m_clients.erase(std::find(m_clients.begin(), m_clients.end(), client));
            m_log("--", "tcp client gone");
        }
    }
}

void TcpServer::accept()
{
    int listener = m_listener;
    const int client = modbus_tcp_pi_accept(m_context, &listener);
    if (client < 0)
        return;
    m_clients.push_back(client);
    m_log("--", "tcp client from " + numericAddress(client));
}

bool TcpServer::serve(int client)
{
    // A single libmodbus context serves every client, so it is pointed at this client's socket
    // before each receive.
    modbus_set_socket(m_context, client);
    std::uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    const int length = modbus_receive(m_context, request);
    // A length of 0 and a byte timeout keep the client; any other failure reports it gone.
    if (length <= 0)
        return length == 0 || errno == ETIMEDOUT; // a stray or half request: wait for more
    const ByteArray adu(request, request + length);
    m_log("rx", "tcp " + GetHEXString(adu));
    const ByteArray answer = answerTo(adu);
    if (m_answerDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_answerDelayMs));
    // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE; a short or failed send drops the
    // client.
    if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL)
        != static_cast<ssize_t>(answer.size()))
        return false;
    m_log("tx", "tcp " + GetHEXString(answer));
    return true;
}

// The module answers the RTU form of the request; its answer goes back under the
// request's header. A station that keeps quiet gets what a gateway says then.
ByteArray TcpServer::answerTo(const ByteArray &request)
{
    // Starts at the unit id, byte 6, and appends a CRC, producing the RTU frame "station, PDU,
    // CRC" that the module expects.
    const ByteArray frame = AppendCRC(ByteArray(request.begin() + kMbapLength - 1, request.end()));
    ByteArray pdu;
    // Strips the station byte in front and the two CRC bytes at the end, leaving only the PDU.
    if (const auto answer = m_module(frame))
        pdu.assign(answer->begin() + 1, answer->end() - 2);
    else
        pdu = {static_cast<std::uint8_t>(request[kMbapLength] | modbus::ExceptionFlag),
               modbus::GatewayTargetFailed};
    // The transaction, protocol and unit id are copied from the request; only the length field is
    // rewritten.
    ByteArray answer(kMbapLength + pdu.size());
    std::copy_n(request.begin(), kMbapLength, answer.begin());
    std::copy(pdu.begin(), pdu.end(), answer.begin() + kMbapLength);
    const std::size_t length = pdu.size() + 1; // the unit id and the PDU
    // The big-endian length covers the unit id and the PDU: a 5-byte PDU gives 6, written as bytes
    // 0x00 and 0x06.
    answer[4] = static_cast<std::uint8_t>(length >> 8);
    answer[5] = static_cast<std::uint8_t>(length & 0xFF);
    return answer;
}

} // namespace tqm::sim
