// A scale that streams weight telegrams over a pseudo-terminal or TCP on loopback, or answers
// each request as a polled scale does, for tests, demos and users without a scale at hand.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/Escapes.h"

namespace {

const char* const kUsage =
    "usage: simulador-balanca (--serial PATH | --tcp PORT) [--weights W1[xN],W2[xN],...]\n"
    "                         [--format TEXT | --preset NAME [--decimals N] [--unit U]]\n"
    "                         [--interval-ms N] [--count N] [--poll TEXT]\n"
    "  --serial PATH     make PATH a link to a new pseudo-terminal and send there\n"
    "  --tcp PORT        listen on 127.0.0.1:PORT (0: any free port) and send to every client\n"
    "  --weights LIST    weights sent in turn, repeating (default 0); WxN sends W for N\n"
    "                    telegrams in a row (0x20,1520x40)\n"
    "  --format TEXT     telegram; {peso} is the weight in six digits; escapes \\r \\n \\t \\\\ \\xHH\n"
    "                    (default \"  {peso} kg\\r\\n\")\n"
    "  --preset NAME     telegrams as an indicator of that kind sends them, with its status and\n"
    "                    commands: toledo, toledo-cks, sics or stgs; weights may be negative\n"
    "  --decimals N      decimals of the weights, 0 to 5 (default 0): 1520 with 3 is 1.520\n"
    "  --unit U          kg, g or lb (default kg; toledo knows kg and lb only)\n"
    "  --interval-ms N   pause between telegrams (default 100)\n"
    "  --count N         stop sending after N telegrams received by someone, stay connected\n"
    "  --poll TEXT       send nothing unasked: answer each TEXT received (same escapes) with\n"
    "                    one telegram to its sender; --interval-ms is then ignored; with\n"
    "                    --preset sics the request is a line, usually SI\\r\\n\n"
    "Prints the device path or the port once ready; ends on SIGINT or SIGTERM.\n"
    "Lines on standard input (a pipe, or its terminal while in the foreground) steer it:\n"
    "  a weight list as --weights   sent from the next telegram on\n"
    "  silent                       sends nothing (a polled scale answers nothing)\n"
    "  resume                       sends again\n"
    "With --preset also:\n"
    "  motion on|off                in motion (sics S D, stgs US, toledo's motion bit)\n"
    "  overload on|off              over the range\n"
    "  underload on|off             under the range\n"
    "  busy on|off                  busy (sics S I; the others show motion)\n"
    "  refuse on|off                refuses zero, tare and clearing the tare\n"
    "  mute on|off                  ignores commands entirely, answering none\n"
    "The commands it obeys, from whoever sends them: sics Z, T and TAC lines (answered Z A,\n"
    "T S <tare> <unit>, TAC A, or Z I, T I, TAC I when refused; any other line ES), toledo\n"
    "the single bytes Z, T and C (no answer); stgs none. A zero makes the current weight the\n"
    "new zero, a tare is subtracted from the later weights, which are then net; zero and tare\n"
    "are refused in motion.\n"
    "The end of the input changes nothing.\n";

constexpr long long kMaxWeight = 999999999999LL;

// A weight and how many telegrams in a row carry it.
struct Step {
    long long Weight;
    long long Times;
};
using Steps = std::vector<Step>;

// The indicators whose telegrams and commands it can play.
enum class Preset { None, Toledo, ToledoCks, Sics, Stgs };

struct Options {
    std::string SerialPath;
    int TcpPort = -1;
    Steps Weights{{0, 1}};
    std::string Format = "  {peso} kg\r\n";
    int IntervalMs = 100;
    long long Count = -1;  // -1: without end
    std::string Poll;      // empty: telegrams on the timer
    Preset Kind = Preset::None;
    int Decimals = 0;
    std::string Unit = "kg";
};

[[noreturn]] void Usage(const std::string& problem)
{
    std::fprintf(stderr, "simulador-balanca: %s\n%s", problem.c_str(), kUsage);
    std::exit(2);
}

[[noreturn]] void Fatal(const std::string& what)
{
    std::fprintf(stderr, "simulador-balanca: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

bool ReadNumber(const std::string& text, long long low, long long high, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

long long ParseNumber(const std::string& text, const char* option, long long low, long long high)
{
    if (text.empty())
        Usage(std::string(option) + " needs a number");
    long long value = 0;
    if (!ReadNumber(text, low, high, value))
        Usage(std::string(option) + ": bad number \"" + text + "\"");
    return value;
}

// "0x20,1520x40,7": 0 for 20 telegrams, 1520 for 40, 7 once. Empty `problem` when it reads.
// Only an indicator's own telegrams have room for a sign.
Steps ParseWeights(const std::string& text, std::string& problem, bool signedWeights = false)
{
    const long long lowest = signedWeights ? -kMaxWeight : 0;
    Steps steps;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma - start);
        const std::size_t x = item.find('x');
        Step step{0, 1};
        if (!ReadNumber(item.substr(0, x), lowest, kMaxWeight, step.Weight)) {
            problem = "bad weight \"" + item.substr(0, x) + "\" (a whole number from " + std::to_string(lowest) +
                      " to " + std::to_string(kMaxWeight) + ")";
            return {};
        }
        if (x != std::string::npos && !ReadNumber(item.substr(x + 1), 1, 1LL << 62, step.Times)) {
            problem = "bad count \"" + item.substr(x + 1) + "\" in \"" + item +
                      "\" (WEIGHTxN: N telegrams in a row, 1 or more)";
            return {};
        }
        steps.push_back(step);
        if (comma == std::string::npos)
            return steps;
        start = comma + 1;
    }
}

std::string Unescape(const std::string& text, const char* option)
{
    std::string out, error;
    if (!DecodeEscapes(text, out, &error))
        Usage(std::string(option) + ": " + error);
    return out;
}

Options Parse(int argc, char** argv)
{
    Options options;
    bool formatGiven = false;
    bool pollGiven = false;
    std::string weights;
    bool weightsGiven = false;
    bool decimalsGiven = false;
    bool unitGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc)
            Usage(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--serial") {
            if (value.empty())
                Usage("--serial needs a path");
            options.SerialPath = value;
        } else if (arg == "--tcp") {
            options.TcpPort = static_cast<int>(ParseNumber(value, "--tcp", 0, 65535));
        } else if (arg == "--weights") {
            weights = value;  // read once the preset is known
            weightsGiven = true;
        } else if (arg == "--preset") {
            const std::pair<const char*, Preset> names[] = {{"toledo", Preset::Toledo},
                                                            {"toledo-cks", Preset::ToledoCks},
                                                            {"sics", Preset::Sics},
                                                            {"stgs", Preset::Stgs}};
            const auto at = std::find_if(std::begin(names), std::end(names),
                                         [&](const auto& n) { return value == n.first; });
            if (at == std::end(names))
                Usage("--preset: unknown \"" + value + "\" (toledo, toledo-cks, sics or stgs)");
            options.Kind = at->second;
        } else if (arg == "--decimals") {
            options.Decimals = static_cast<int>(ParseNumber(value, "--decimals", 0, 5));
            decimalsGiven = true;
        } else if (arg == "--unit") {
            if (value != "kg" && value != "g" && value != "lb")
                Usage("--unit: unknown \"" + value + "\" (kg, g or lb)");
            options.Unit = value;
            unitGiven = true;
        } else if (arg == "--format") {
            options.Format = value;
            formatGiven = true;
        } else if (arg == "--interval-ms") {
            options.IntervalMs = static_cast<int>(ParseNumber(value, "--interval-ms", 1, 86400000));
        } else if (arg == "--poll") {
            options.Poll = value;
            pollGiven = true;
        } else if (arg == "--count") {
            options.Count = ParseNumber(value, "--count", 0, 1LL << 62);
        } else {
            Usage("unknown option " + arg);
        }
    }
    if (options.SerialPath.empty() == (options.TcpPort < 0))
        Usage("give exactly one of --serial and --tcp");
    const bool preset = options.Kind != Preset::None;
    if (preset && formatGiven)
        Usage("give --format or --preset, not both");
    if (!preset && (decimalsGiven || unitGiven))
        Usage("--decimals and --unit go with --preset");
    const bool toledo = options.Kind == Preset::Toledo || options.Kind == Preset::ToledoCks;
    if (toledo && options.Unit == "g")
        Usage("--unit: toledo knows kg and lb only");
    if (weightsGiven) {
        std::string problem;
        options.Weights = ParseWeights(weights, problem, preset);
        if (options.Weights.empty())
            Usage("--weights: " + problem);
    }
    if (formatGiven)
        options.Format = Unescape(options.Format, "--format");
    if (pollGiven) {
        options.Poll = Unescape(options.Poll, "--poll");
        if (options.Poll.empty())
            Usage("--poll needs a text");  // an empty request would match without end
        // Commands and requests must not be mistaken for one another.
        if (options.Kind == Preset::Sics &&
            (options.Poll.size() < 3 || options.Poll.find('\n') != options.Poll.size() - 1 ||
             options.Poll[options.Poll.size() - 2] != '\r'))
            Usage("--poll: with --preset sics the request is one line ending in \\r\\n (SI\\r\\n)");
        if (toledo && options.Poll.find_first_of("ZTC") != std::string::npos)
            Usage("--poll: with --preset toledo the bytes Z, T and C are commands, not a request");
    }
    return options;
}

std::string Telegram(const std::string& format, long long weight)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%06lld", weight);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = format.find("{peso}", from)) != std::string::npos; from = at + 6)
        out.append(format, from, at - from).append(digits);
    return out.append(format, from, std::string::npos);
}

// Counts the requests in a byte stream that may split them anywhere or bring several at once.
// Other bytes are dropped; only a tail that may still grow into a request is kept.
class RequestMatcher {
public:
    explicit RequestMatcher(std::string request) : FRequest(std::move(request)) {}

    // How many requests the bytes complete.
    int Feed(const char* data, std::size_t size)
    {
        FTail.append(data, size);
        int found = 0;
        std::size_t from = 0;
        for (std::size_t at; (at = FTail.find(FRequest, from)) != std::string::npos; from = at + FRequest.size())
            ++found;
        // A request that begins here ends in a later read, so it starts in the last size-1 bytes.
        const std::size_t keep = std::min(FTail.size() - from, FRequest.size() - 1);
        FTail.erase(0, FTail.size() - keep);
        return found;
    }
    void Reset() { FTail.clear(); }

private:
    std::string FRequest;
    std::string FTail;
};

// What a sender asks for, in the order its bytes bring it.
enum class Ask { Telegram, Zero, Tare, ClearTare, Unknown };

// Reads what one sender writes: the requests for a telegram (--poll) and, for a preset that
// has them, its commands. Bytes that are neither are dropped.
class Inbox {
public:
    Inbox(std::string poll, Preset preset)
        : FPolled(!poll.empty()), FPoll(poll), FPreset(preset)
    {
        if (FPreset == Preset::Sics && FPolled)
            FPollLine = poll.substr(0, poll.size() - 2);
    }

    // Whether what arrives matters at all; if not, it is only drained.
    bool Listens() const { return FPolled || Commands(); }

    std::vector<Ask> Feed(const char* data, std::size_t size)
    {
        std::vector<Ask> asked;
        if (FPreset == Preset::Sics) {
            FeedLines(data, size, asked);
        } else if (FPreset == Preset::Toledo || FPreset == Preset::ToledoCks) {
            // Single command bytes among the rest, which may hold requests.
            std::size_t from = 0;
            for (std::size_t i = 0; i < size; ++i) {
                const Ask command = data[i] == 'Z' ? Ask::Zero : data[i] == 'T' ? Ask::Tare
                                    : data[i] == 'C' ? Ask::ClearTare : Ask::Unknown;
                if (command == Ask::Unknown)
                    continue;
                Requests(data + from, i - from, asked);
                asked.push_back(command);
                from = i + 1;
            }
            Requests(data + from, size - from, asked);
        } else {
            Requests(data, size, asked);
        }
        return asked;
    }

    void Reset()
    {
        FPoll.Reset();
        FLine.clear();
        FOverlong = false;
    }

private:
    static constexpr std::size_t kLongestLine = 256;

    bool Commands() const { return FPreset != Preset::None && FPreset != Preset::Stgs; }

    void Requests(const char* data, std::size_t size, std::vector<Ask>& asked)
    {
        if (FPolled && size > 0)
            asked.insert(asked.end(), FPoll.Feed(data, size), Ask::Telegram);
    }

    // sics: one request or command a line, ended by LF (CR LF as sent).
    void FeedLines(const char* data, std::size_t size, std::vector<Ask>& asked)
    {
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] != '\n') {
                if (FLine.size() < kLongestLine)
                    FLine += data[i];
                else
                    FOverlong = true;
                continue;
            }
            if (!FLine.empty() && FLine.back() == '\r')
                FLine.pop_back();
            // A stray line end is no command.
            if (FOverlong)
                asked.push_back(Ask::Unknown);
            else if (FPolled && FLine == FPollLine)
                asked.push_back(Ask::Telegram);
            else if (FLine == "Z")
                asked.push_back(Ask::Zero);
            else if (FLine == "T")
                asked.push_back(Ask::Tare);
            else if (FLine == "TAC")
                asked.push_back(Ask::ClearTare);
            else if (!FLine.empty())
                asked.push_back(Ask::Unknown);
            FLine.clear();
            FOverlong = false;
        }
    }

    bool FPolled;
    RequestMatcher FPoll;
    Preset FPreset;
    std::string FPollLine;
    std::string FLine;
    bool FOverlong = false;
};

// "1.520": the digits of a weight in the scale's smallest units, without its sign, with its
// decimal point, padded on the left to `width` with `pad`.
std::string Decimal(long long value, int decimals, std::size_t width = 0, char pad = ' ')
{
    const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                   : static_cast<unsigned long long>(value);
    std::string digits = std::to_string(magnitude);
    const std::size_t places = static_cast<std::size_t>(decimals);
    if (places > 0) {
        if (digits.size() <= places)
            digits.insert(0, places + 1 - digits.size(), '0');
        digits.insert(digits.size() - places, ".");
    }
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), pad);
    return digits;
}

// An indicator as the presets describe it: its status, its zero and its tare, the telegrams
// it sends for a load and its answers to commands.
class Indicator {
public:
    Indicator(Preset preset, int decimals, std::string unit)
        : FPreset(preset), FDecimals(decimals), FUnit(std::move(unit))
    {
    }

    // A steering line of the status ("motion on"); false when it is none.
    bool Steer(const std::string& line)
    {
        const std::size_t blank = line.find_first_of(" \t");
        if (blank == std::string::npos)
            return false;
        const std::string what = line.substr(0, blank);
        const std::size_t at = line.find_first_not_of(" \t", blank);
        const std::string state = line.substr(at);
        if (state != "on" && state != "off")
            return false;
        const bool on = state == "on";
        if (what == "motion")
            FMotion = on;
        else if (what == "overload")
            FOverload = on;
        else if (what == "underload")
            FUnderload = on;
        else if (what == "busy")
            FBusy = on;
        else if (what == "refuse")
            FRefuse = on;
        else if (what == "mute")
            FMute = on;
        else
            return false;
        return true;
    }

    bool Muted() const { return FMute; }

    // The telegram for `load`, the weight as the list gives it.
    std::string Telegram(long long load) const
    {
        const long long weight = Shown(load);
        switch (FPreset) {
        case Preset::Toledo:
        case Preset::ToledoCks:
            return Toledo(weight);
        case Preset::Sics:
            if (FBusy)
                return "S I\r\n";
            if (FOverload)
                return "S +\r\n";
            if (FUnderload)
                return "S -\r\n";
            return std::string("S ") + (FMotion ? "D" : "S") + " " + SicsValue(weight) + "\r\n";
        case Preset::Stgs:
            break;
        case Preset::None:
            return {};
        }
        // No word for underload: an overload with its sign, as such indicators show it.
        const char* state = FOverload || FUnderload ? "OL" : FMotion || FBusy ? "US" : "ST";
        const bool negative = FUnderload || (!FOverload && weight < 0);
        return std::string(state) + (FTared ? ",NT," : ",GS,") + (negative ? "-" : "+") +
               Decimal(weight, FDecimals, 8, '0') + FUnit + "\r\n";
    }

    // Does what the command asks with `load` on the scale; the answer to send back, if any.
    std::string Command(Ask ask, long long load)
    {
        const bool sics = FPreset == Preset::Sics;
        const long long gross = load - FZero;
        switch (ask) {
        case Ask::Zero:
            if (FMotion || FRefuse)
                return sics ? "Z I\r\n" : "";
            FZero = load;
            return sics ? "Z A\r\n" : "";
        case Ask::Tare:
            if (FMotion || FRefuse)
                return sics ? "T I\r\n" : "";
            FTared = true;
            FTare = gross;
            return sics ? "T S " + SicsValue(FTare) + "\r\n" : "";
        case Ask::ClearTare:
            if (FRefuse)
                return sics ? "TAC I\r\n" : "";
            FTared = false;
            FTare = 0;
            return sics ? "TAC A\r\n" : "";
        case Ask::Unknown:
            return sics ? "ES\r\n" : "";
        case Ask::Telegram:
            break;
        }
        return {};
    }

private:
    // After the zero, and net of the tare once one was taken.
    long long Shown(long long load) const { return load - FZero - (FTared ? FTare : 0); }

    // The value right aligned with its sign in ten places, then the unit.
    std::string SicsValue(long long weight) const
    {
        const std::string value = (weight < 0 ? "-" : "") + Decimal(weight, FDecimals);
        return std::string(value.size() < 10 ? 10 - value.size() : 0, ' ') + value + " " +
               FUnit;
    }

    // STX, status words A, B, C, six weight digits, six tare digits, CR, and for toledo-cks
    // the byte that makes the 7-bit sum 0.
    std::string Toledo(long long weight) const
    {
        static constexpr long long kLargest = 999999;
        const bool negative = weight < 0;
        const long long magnitude = negative ? -weight : weight;
        const bool over = FOverload || (!FUnderload && !negative && magnitude > kLargest);
        const bool under = !over && (FUnderload || (negative && magnitude > kLargest));
        // Decimal point code (2 + decimals), increment x1, bit 5.
        const char a = static_cast<char>(0x20 | 0x08 | (FDecimals + 2));
        char b = 0x20;
        if (FTared)
            b |= 0x01;
        if (negative || under)
            b |= 0x02;
        if (over || under)
            b |= 0x04;
        if (FMotion || FBusy)
            b |= 0x08;
        if (FUnit == "kg")
            b |= 0x10;
        const std::string digits = Decimal(over ? kLargest : under ? 0 : magnitude, 0, 6, '0');
        const std::string tare = Decimal(FTared ? std::min(kLargest, FTare < 0 ? -FTare : FTare) : 0, 0, 6, '0');
        std::string t = std::string("\x02") + a + b + ' ' + digits + tare + '\r';
        if (FPreset == Preset::ToledoCks) {
            unsigned sum = 0;
            for (const char c : t)
                sum += static_cast<unsigned char>(c);
            t += static_cast<char>((0U - sum) & 0x7F);
        }
        return t;
    }

    Preset FPreset;
    int FDecimals;
    std::string FUnit;
    bool FMotion = false;
    bool FOverload = false;
    bool FUnderload = false;
    bool FBusy = false;
    bool FRefuse = false;
    bool FMute = false;
    long long FZero = 0;
    bool FTared = false;
    long long FTare = 0;
};

// Where telegrams go: a pseudo-terminal or the clients of a listening socket.
class Sink {
public:
    virtual ~Sink() = default;
    // Descriptors to watch besides the signals, and what to do when they stir.
    virtual void AddWaits(std::vector<pollfd>& waits) = 0;
    virtual void Handle(const std::vector<pollfd>& waits) = 0;
    // True when someone received the telegram.
    virtual bool Send(const std::string& telegram) = 0;
    // Who asked what since the last call, in order; then the answer to one of them.
    struct Asked {
        int From;
        Ask What;
    };
    std::vector<Asked> TakeAsked() { return std::exchange(FAsked, {}); }
    virtual bool Answer(int requester, const std::string& telegram) = 0;
    virtual void CleanUp() {}
    // The longest the loop may sleep while nothing stirs; -1 for no limit.
    virtual int MaxWaitMs() const { return -1; }

protected:
    void Requested(int requester, const std::vector<Ask>& asked)
    {
        for (const Ask what : asked)
            FAsked.push_back({requester, what});
    }

    std::vector<Asked> FAsked;
};

class SerialSink : public Sink {
public:
    // What arrives goes to `inbox`, or is dropped when nothing there listens.
    SerialSink(std::string linkPath, Inbox inbox)
        : FLink(std::move(linkPath)), FInbox(std::move(inbox))
    {
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0)
            Fatal("pseudo-terminal");
        const char* device = ::ptsname(FMaster);
        if (!device)
            Fatal("ptsname");
        FDevice = device;
        // Raw before anything is written, or the line discipline would translate the telegrams.
        const int slave = ::open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
            Fatal(FDevice);
        termios tio {};
        if (::tcgetattr(slave, &tio) != 0)
            Fatal("tcgetattr");
        ::cfmakeraw(&tio);
        if (::tcsetattr(slave, TCSANOW, &tio) != 0)
            Fatal("tcsetattr");
        ::close(slave);
        struct stat st {};
        if (::lstat(FLink.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                errno = EEXIST;
                Fatal(FLink + " exists and is not a link");
            }
            ::unlink(FLink.c_str());  // left by a simulator that was killed
        }
        if (::symlink(device, FLink.c_str()) != 0)
            Fatal("link " + FLink);
        FLinked = true;
    }
    ~SerialSink() override { CleanUp(); }

    void AddWaits(std::vector<pollfd>& waits) override
    {
        // While nobody has the device open, the master reports a hang-up at every poll: it is
        // left out and looked at again now and then, instead of spinning on it.
        const bool wasHungUp = FHungUp;
        FHungUp = HungUp();
        if (FHungUp && !wasHungUp) {
            // Nor is what the last user wrote, or half a request, any request of the next one.
            ForgetUnread();
            Drain();
            FInbox.Reset();
        }
        if (!FHungUp)
            waits.push_back({FMaster, POLLIN, 0});
    }

    void Handle(const std::vector<pollfd>&) override
    {
        if (FHungUp)
            return;
        if (!FInbox.Listens()) {
            Drain();
            return;
        }
        char buffer[4096];
        for (ssize_t got; (got = ::read(FMaster, buffer, sizeof buffer)) > 0;)
            Requested(FMaster, FInbox.Feed(buffer, static_cast<std::size_t>(got)));
    }

    int MaxWaitMs() const override { return FHungUp ? kHangUpRecheckMs : -1; }

    bool Send(const std::string& telegram) override
    {
        // Commands are read by Handle, in their turn; anything else is dropped.
        if (!FInbox.Listens())
            Drain();
        return Write(telegram);
    }

    bool Answer(int, const std::string& telegram) override { return Write(telegram); }

    void CleanUp() override
    {
        if (FLinked) {
            ::unlink(FLink.c_str());
            FLinked = false;
        }
    }

    const std::string& Device() const { return FDevice; }

private:
    static constexpr int kHangUpRecheckMs = 50;

    bool Write(const std::string& telegram)
    {
        // Hung up: nobody has the device open. Writing now would hand stale telegrams to the
        // next program that opens it.
        pollfd wait{FMaster, POLLOUT, 0};
        if (::poll(&wait, 1, 0) < 0 || (wait.revents & POLLHUP) || !(wait.revents & POLLOUT))
            return false;
        const ssize_t sent = ::write(FMaster, telegram.data(), telegram.size());
        return sent > 0;  // EIO: closed meanwhile; EAGAIN: buffer full, telegram dropped
    }

    // The device keeps what its last user left unread for the next one, who would take those
    // telegrams for fresh ones. Only the device side can discard them.
    void ForgetUnread()
    {
        const int slave = ::open(FDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave >= 0) {
            ::tcflush(slave, TCIFLUSH);
            ::close(slave);
        }
    }

    bool HungUp() const
    {
        pollfd wait{FMaster, 0, 0};
        return ::poll(&wait, 1, 0) > 0 && (wait.revents & POLLHUP);
    }

    // What the other side writes is read and dropped, so it never blocks on us.
    void Drain()
    {
        char buffer[4096];
        while (::read(FMaster, buffer, sizeof buffer) > 0) {
        }
    }

    std::string FLink;
    Inbox FInbox;
    std::string FDevice;
    int FMaster = -1;
    bool FLinked = false;
    bool FHungUp = false;
};

class TcpSink : public Sink {
public:
    // Each client's bytes go to a copy of `inbox` of its own, or are dropped when nothing
    // there listens.
    TcpSink(int port, Inbox inbox) : FInbox(std::move(inbox))
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (FListen < 0)
            Fatal("socket");
        const int on = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            Fatal("bind 127.0.0.1:" + std::to_string(port));
        if (::listen(FListen, 16) != 0)
            Fatal("listen");
        socklen_t size = sizeof address;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &size);
        FPort = ntohs(address.sin_port);
    }

    void AddWaits(std::vector<pollfd>& waits) override
    {
        waits.push_back({FListen, POLLIN, 0});
        for (const Client& client : FClients)
            waits.push_back({client.Fd, POLLIN, 0});
    }

    void Handle(const std::vector<pollfd>& waits) override
    {
        for (const pollfd& wait : waits) {
            // The waits of others (signals, standard input) are theirs to handle.
            if (wait.revents == 0 || (wait.fd != FListen && !Find(wait.fd)))
                continue;
            if (wait.fd == FListen) {
                // Accepted before any client is read, so a number freed below is not reused
                // while its requests wait for their answers.
                for (int client; (client = ::accept4(FListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
                    FClients.push_back({client, FInbox});
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::recv(wait.fd, buffer, sizeof buffer, 0);
            if (got > 0 && FInbox.Listens())
                if (Client* client = Find(wait.fd))
                    Requested(wait.fd, client->Requests.Feed(buffer, static_cast<std::size_t>(got)));
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                Drop(wait.fd);
        }
    }

    bool Send(const std::string& telegram) override
    {
        bool received = false;
        for (const int client : Fds())
            received = SendTo(client, telegram) || received;
        return received;
    }

    bool Answer(int requester, const std::string& telegram) override
    {
        // One that asked and left at once is gone already.
        return Find(requester) && SendTo(requester, telegram);
    }

    int Port() const { return FPort; }

private:
    struct Client {
        int Fd;
        Inbox Requests;  // each client's own half request or line
    };

    bool SendTo(int client, const std::string& telegram)
    {
        const ssize_t sent = ::send(client, telegram.data(), telegram.size(), MSG_NOSIGNAL);
        if (sent > 0)
            return true;
        if (errno != EAGAIN && errno != EINTR)
            Drop(client);  // gone; a slow one just misses the telegram
        return false;
    }

    Client* Find(int fd)
    {
        const auto at = std::find_if(FClients.begin(), FClients.end(), [fd](const Client& c) { return c.Fd == fd; });
        return at == FClients.end() ? nullptr : &*at;
    }

    std::vector<int> Fds() const
    {
        std::vector<int> fds;
        for (const Client& client : FClients)
            fds.push_back(client.Fd);
        return fds;
    }

    void Drop(int client)
    {
        ::close(client);
        std::erase_if(FClients, [client](const Client& c) { return c.Fd == client; });
    }

    Inbox FInbox;
    int FListen = -1;
    int FPort = 0;
    std::vector<Client> FClients;
};

// The weights in turn, each for its count of telegrams.
class WeightCycle {
public:
    explicit WeightCycle(Steps steps) : FSteps(std::move(steps)) {}
    long long Current() const { return FSteps[FAt].Weight; }
    // After a telegram that someone received.
    void Sent()
    {
        if (++FHeld >= FSteps[FAt].Times) {
            FHeld = 0;
            FAt = (FAt + 1) % FSteps.size();
        }
    }
    void Replace(Steps steps)
    {
        FSteps = std::move(steps);
        FAt = 0;
        FHeld = 0;
    }

private:
    Steps FSteps;
    std::size_t FAt = 0;
    long long FHeld = 0;
};

// Lines on standard input that steer the scale. Read only from a pipe, or from a terminal while
// this process is in its foreground: a background job reading it would be stopped (SIGTTIN is
// ignored, so such a read fails instead), and a file or /dev/null is always "readable" and
// would keep the loop spinning. The end of the input only ends the reading.
class Console {
public:
    Console()
    {
        struct stat st {};
        if (::fstat(STDIN_FILENO, &st) != 0)
            return;
        FTerminal = ::isatty(STDIN_FILENO) == 1;
        FOpen = FTerminal || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    }

    // Watches standard input when it may be read now; otherwise bounds the sleep so that a job
    // brought to the foreground is heard within a second.
    void AddWaits(std::vector<pollfd>& waits, int& timeout)
    {
        FWatched = false;
        if (!FOpen)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now < FRetryAt || (FTerminal && ::tcgetpgrp(STDIN_FILENO) != ::getpgrp())) {
            if (now >= FRetryAt)
                FRetryAt = now + kRetry;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FRetryAt - now).count() + 1;
            timeout = timeout < 0 ? int(left) : std::min<int>(timeout, int(left));
            return;
        }
        waits.push_back({STDIN_FILENO, POLLIN, 0});
        FWatched = true;
    }

    // The complete lines read, without their line ends.
    std::vector<std::string> Handle(const std::vector<pollfd>& waits)
    {
        std::vector<std::string> lines;
        if (!FWatched)
            return lines;
        const auto at = std::find_if(waits.begin(), waits.end(), [](const pollfd& w) { return w.fd == STDIN_FILENO; });
        if (at == waits.end() || at->revents == 0)
            return lines;
        // One read per wake-up: standard input stays blocking, as the shell that shares it expects.
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
            Take(buffer, std::size_t(got), lines);
        } else if (got == 0 && (!FTerminal || (at->revents & POLLHUP))) {
            FOpen = false;  // the end: what is left is the last line
            if (!FLine.empty() && !FOverlong)
                lines.push_back(FLine);
        } else if (got < 0 && errno != EINTR && errno != EAGAIN) {
            // EIO: a background job's terminal; anything else: try again later, rarely.
            FRetryAt = std::chrono::steady_clock::now() + kRetry;
        }
        return lines;
    }

private:
    static constexpr std::chrono::seconds kRetry{1};
    static constexpr std::size_t kLongestLine = 4096;

    void Take(const char* data, std::size_t size, std::vector<std::string>& lines)
    {
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') {
                if (FOverlong)
                    std::fputs("simulador-balanca: line too long, ignored\n", stderr);
                else
                    lines.push_back(FLine);
                FLine.clear();
                FOverlong = false;
            } else if (FLine.size() < kLongestLine) {
                FLine += data[i];
            } else {
                FOverlong = true;
            }
        }
    }

    bool FOpen = false;
    bool FTerminal = false;
    bool FWatched = false;
    bool FOverlong = false;
    std::string FLine;
    std::chrono::steady_clock::time_point FRetryAt{};
};

std::string Trim(const std::string& text)
{
    const char* const blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = Parse(argc, argv);

    // Signals arrive as a descriptor, so the link is removed in ordinary code, not in a handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0)
        Fatal("sigprocmask");
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0)
        Fatal("signalfd");
    std::signal(SIGPIPE, SIG_IGN);
    // A background job reading its terminal gets EIO instead of being stopped.
    std::signal(SIGTTIN, SIG_IGN);

    // Before the sink: with standard input closed, its descriptor would take number 0.
    Console console;
    std::unique_ptr<Sink> sink;
    if (!options.SerialPath.empty()) {
        auto serial = std::make_unique<SerialSink>(options.SerialPath, Inbox(options.Poll, options.Kind));
        std::printf("%s\n", options.SerialPath.c_str());
        sink = std::move(serial);
    } else {
        auto tcp = std::make_unique<TcpSink>(options.TcpPort, Inbox(options.Poll, options.Kind));
        std::printf("%d\n", tcp->Port());
        sink = std::move(tcp);
    }
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(options.IntervalMs);
    auto next = Clock::now() + interval;
    const bool polled = !options.Poll.empty();
    long long sent = 0;
    WeightCycle weights(options.Weights);
    const bool preset = options.Kind != Preset::None;
    Indicator indicator(options.Kind, options.Decimals, options.Unit);
    auto telegram = [&] {
        return preset ? indicator.Telegram(weights.Current()) : Telegram(options.Format, weights.Current());
    };
    bool silent = false;
    auto counted = [&](bool received) {
        if (received) {
            ++sent;
            weights.Sent();
        }
    };
    auto steer = [&](const std::string& raw) {
        const std::string line = Trim(raw);
        if (line.empty())
            return;
        if (line == "silent") {
            silent = true;
        } else if (line == "resume") {
            silent = false;
        } else if (!preset || !indicator.Steer(line)) {
            std::string problem;
            Steps steps = ParseWeights(line, problem, preset);
            if (steps.empty())
                std::fprintf(stderr, "simulador-balanca: \"%s\" ignored: %s; give weights as --weights does, "
                             "silent or resume%s\n", line.c_str(), problem.c_str(),
                             preset ? ", or motion, overload, underload, busy, refuse or mute with on or off" : "");
            else
                weights.Replace(std::move(steps));
        }
    };
    for (;;) {
        std::vector<pollfd> waits{{signalFd, POLLIN, 0}};
        sink->AddWaits(waits);
        int timeout = sink->MaxWaitMs();
        console.AddWaits(waits, timeout);
        if (!polled && (options.Count < 0 || sent < options.Count)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            const int untilNext = static_cast<int>(std::max<long long>(0, left));
            timeout = timeout < 0 ? untilNext : std::min(timeout, untilNext);
        }
        if (::poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR)
            Fatal("poll");
        if (waits[0].revents != 0)
            break;
        for (const std::string& line : console.Handle(waits))
            steer(line);
        sink->Handle(waits);
        for (const Sink::Asked& asked : sink->TakeAsked()) {
            if (asked.What == Ask::Telegram) {
                // Past the count, or while silent, requests are still read and go unanswered.
                if (!silent && (options.Count < 0 || sent < options.Count))
                    counted(sink->Answer(asked.From, telegram()));
            } else if (!silent && !indicator.Muted()) {
                // A silent scale hears nothing either; a muted one hears only the requests.
                const std::string answer = indicator.Command(asked.What, weights.Current());
                if (!answer.empty())
                    sink->Answer(asked.From, answer);
            }
        }
        if (!polled && (options.Count < 0 || sent < options.Count) && Clock::now() >= next) {
            if (!silent)
                counted(sink->Send(telegram()));
            next += interval;
            if (next < Clock::now())
                next = Clock::now() + interval;  // fell behind: no burst to catch up
        }
    }
    sink->CleanUp();
    return 0;
}
