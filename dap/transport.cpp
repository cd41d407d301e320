/*
 * Carries framed messages between one editor and the emulator: a detached reader thread cuts
 * Content-Length frames out of a byte stream and queues their bodies, and next_message takes them
 * out in order of arrival. The end of a stream goes through the same queue as an empty message
 * marked closed, so it is seen after the messages that came before it. queue_lock guards the
 * queue; write_lock guards out_fd and keeps a frame's header and body together. Until open_stdio
 * or a connection made through open_port has set out_fd, send drops what it is given.
 */
#include "dap/transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace dap {
namespace {

// One message longer than this is not a debugger's: the connection is taken to be broken.
constexpr size_t MAX_MESSAGE = 16 << 20;

struct Incoming {
    std::string body;
    bool closed = false;
};

std::mutex queue_lock;
std::condition_variable queue_changed;
std::deque<Incoming> queue;
// Mirrors whether the queue holds anything. It changes under queue_lock but is read without it, so
// message_waiting may be a moment late; next_message decides under the lock.
std::atomic<bool> waiting{false};

std::mutex write_lock;
int out_fd = -1;

void push(Incoming message) {
    {
        std::lock_guard<std::mutex> hold(queue_lock);
        queue.push_back(std::move(message));
        waiting = true;
    }
    queue_changed.notify_all();
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        // The kernel may take part of the data: if 4 of 10 bytes go out, the loop comes round with
        // 6 left.
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Reads framed messages from fd until it ends or breaks the framing.
void read_messages(int fd) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        size_t header_end;
        while ((header_end = buffer.find("\r\n\r\n")) != std::string::npos) {
            size_t length = std::string::npos;
            size_t at = 0;
            while (at < header_end) {
                // The last header line ends at header_end itself, so this search finds an end and
                // `at` then passes header_end.
                size_t eol = buffer.find("\r\n", at);
                std::string line = buffer.substr(at, eol - at);
                if (line.rfind("Content-Length:", 0) == 0) length = std::strtoul(line.c_str() + 15, nullptr, 10);
                at = eol + 2;
            }
            if (length == std::string::npos || length > MAX_MESSAGE) return;
            // "Content-Length: 5" puts header_end at 17, so 17 + 4 + 5 = 26 bytes are needed; with
            // fewer, the header stays in the buffer and is parsed again after the next read.
            if (buffer.size() < header_end + 4 + length) break;
            push({buffer.substr(header_end + 4, length), false});
            buffer.erase(0, header_end + 4 + length);
        }
        if (buffer.size() > MAX_MESSAGE) return;
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        buffer.append(chunk, size_t(got));
    }
}

}  // namespace

void open_stdio() {
    std::signal(SIGPIPE, SIG_IGN);  // an editor gone away is seen as the end of its input
    // The copy has to come first: the next line points descriptor 1 at standard error.
    int protocol = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    {
        std::lock_guard<std::mutex> hold(write_lock);
        out_fd = protocol;
    }
    std::thread([] {
        read_messages(STDIN_FILENO);
        push({"", true});
    }).detach();
}

int open_port(int port, std::string& error) {
    std::signal(SIGPIPE, SIG_IGN);
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        error = std::string("--dap-port: no socket: ") + std::strerror(errno);
        return -1;
    }
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this machine only: the debugger can change anything
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0) {
        error = "--dap-port " + std::to_string(port) + ": " + std::strerror(errno);
        close(listener);
        return -1;
    }
    socklen_t size = sizeof address;
    // Port 0 lets the system choose, so the number returned is read back from the socket.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::thread([listener] {
        for (;;) {
            int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            {
                std::lock_guard<std::mutex> hold(write_lock);
                out_fd = client;
            }
            read_messages(client);
            {
                std::lock_guard<std::mutex> hold(write_lock);
                // Cleared under the lock before the close, or send could write to a descriptor
                // number already given to something else.
                if (out_fd == client) out_fd = -1;
            }
            close(client);
            push({"", true});
        }
    }).detach();
    return ntohs(address.sin_port);
}

bool next_message(std::string& body, bool& closed, int wait_ms) {
    std::unique_lock<std::mutex> hold(queue_lock);
    if (queue.empty() && wait_ms != 0) {
        auto ready = [] { return !queue.empty(); };
        if (wait_ms < 0) queue_changed.wait(hold, ready);
        else queue_changed.wait_for(hold, std::chrono::milliseconds(wait_ms), ready);
    }
    if (queue.empty()) return false;
    body = std::move(queue.front().body);
    closed = queue.front().closed;
    queue.pop_front();
    waiting = !queue.empty();
    return true;
}

void wait_for_message(int wait_ms) {
    std::unique_lock<std::mutex> hold(queue_lock);
    queue_changed.wait_for(hold, std::chrono::milliseconds(wait_ms), [] { return !queue.empty(); });
}

bool message_waiting() { return waiting.load(std::memory_order_relaxed); }

void send(const std::string& body) {
    std::string header = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::lock_guard<std::mutex> hold(write_lock);
    if (out_fd < 0) return;
    if (!write_all(out_fd, header.data(), header.size()) || !write_all(out_fd, body.data(), body.size())) {
        // The editor is gone; the reader sees the end and says so.
        if (out_fd != STDOUT_FILENO) shutdown(out_fd, SHUT_RDWR);
    }
}

void hang_up() {
    std::lock_guard<std::mutex> hold(write_lock);
    if (out_fd >= 0) shutdown(out_fd, SHUT_RDWR);
}

}  // namespace dap
