// A stand-in for the ping command, run by argv as the real one:
//
//     ping_standin [-c count] [other arguments] address
//
// It prints "PING" and its arguments, then reply lines "<address>
// からの応答: seq=<n>" (UTF-8; the first character of each is written in two
// pieces): count of them 20 ms apart with -c, else one every 100 ms until it
// is ended (bounded: at most 600).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) std::exit(1);
        done += static_cast<size_t>(n);
    }
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int count = 600;
    int paceMs = 100;
    std::string line = "PING";
    for (int i = 1; i < argc; ++i) {
        line += std::string(" ") + argv[i];
        if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            count = std::atoi(argv[i + 1]);
            paceMs = 20;
        }
    }
    Write(line + "\n");
    const std::string address = argv[argc - 1];
    const std::string reply = "からの応答: seq=";  // "か" is three bytes in UTF-8
    for (int seq = 1; seq <= count; ++seq) {
        Pause(paceMs);
        Write(address + " " + reply.substr(0, 1));
        Pause(20);
        Write(reply.substr(1) + std::to_string(seq) + "\n");
    }
    return 0;
}
