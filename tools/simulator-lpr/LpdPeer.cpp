/*
 * Receives print jobs over TCP: one thread accepts connections, and each admitted connection gets
 * a thread that reads commands, answers them and pairs one control file with one data file into a
 * job. Bytes pass from the socket through a single buffer to the line, exact-count or read-to-end
 * readers, and a finished pair is published under the lock, after which waiters are woken. What
 * the threads share sits in one mutex-guarded state object that outlives them, while the
 * half-built job belongs to its connection's thread. Starting opens the listener and a wake
 * descriptor; stopping signals that descriptor, joins the threads and then closes both.
 */
#include "tools/simulator-lpr/LpdPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

namespace simulator::lpr {
namespace {

// The buffer of this size is a member of Session, which lives on its thread's stack, so a larger
// value costs stack space in every connection thread.
constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::uint8_t kNoRoom = 2;  // LPD's customary "no space" refusal

// Resets the caller's variable, so a second call does nothing. Finish and ~Session both close the
// socket, and a repeated close could hit a descriptor number that another thread has been given
// meanwhile.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Why a read did not bring what was asked for.
enum class Read { Ok, End, Idle, Stopped, Failed, TooLong };

// all_of is true for an empty range, so empty text has to be ruled out separately.
bool IsDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

const char* AckPointName(AckPoint point) {
    switch (point) {
        case AckPoint::JobCommand: return "job";
        case AckPoint::ControlSubcommand: return "control-subcommand";
        case AckPoint::ControlFile: return "control-file";
        case AckPoint::DataSubcommand: return "data-subcommand";
        case AckPoint::DataFile: return "data-file";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

// Compares against AckPointName, so the spellings exist in one place. A new point needs a case
// there and an entry in this list, or its name is not found here.
std::optional<AckPoint> AckPointNamed(const std::string& name) {
    for (const AckPoint point : {AckPoint::JobCommand, AckPoint::ControlSubcommand, AckPoint::ControlFile,
                                 AckPoint::DataSubcommand, AckPoint::DataFile}) {
        if (name == AckPointName(point)) return point;
    }
    return std::nullopt;
}

// The number must fill the whole text and fit a byte: "255" gives Byte(255), "256" and "12x" give
// nothing, and "007" gives Byte(7). A number too large for unsigned is caught through ec.
std::optional<Answer> AnswerNamed(const std::string& text) {
    if (text == "silence") return Answer::Silence();
    if (text == "close") return Answer::Close();
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!IsDigits(text) || ec != std::errc() || end != text.data() + text.size() || value > 255) return std::nullopt;
    return Answer::Byte(static_cast<std::uint8_t>(value));
}

// The accepting thread and the sessions hold references to this object, so it has to stay at one
// address until they are joined. Start resets none of the counters or records, so indexes, serials
// and file numbers run on after a Stop and a new Start.
struct LpdPeer::State {
    explicit State(LpdOptions o) : options(std::move(o)) {}

    const LpdOptions options;
    LpdAdmissionHook admission;  // set before Start; read by connection threads
    LpdJobHook jobHook;

    mutable std::mutex mutex;  // guards everything below; the accepting thread, connection threads, callers
    mutable std::condition_variable changed;
    std::uint16_t port = 0;
    // One queue per point, shared by all connections: when two are open at once, whichever reaches
    // the point first takes the next answer.
    std::map<AckPoint, std::deque<Answer>> script;
    std::vector<std::string> connections;  // with limits.retain only, like endings
    std::vector<std::string> endings;
    // Also the index of the next connection; with retain on, connections and endings grow in step
    // with it.
    std::size_t accepted = 0;
    std::size_t ended = 0;
    std::size_t active = 0;  // connections being served; a place is free again once its ending is recorded
    std::vector<ReceivedJob> jobs;
    std::size_t jobCount = 0;
    std::uint64_t fileCount = 0;

    // Owned by Start/Stop (the caller's thread): written before the
    // accepting thread starts and after it was joined.
    int listener = -1;
    int wake = -1;  // eventfd: once written, every poll of the peer's threads returns
    std::jthread acceptor;

    Answer ScriptedAnswer(AckPoint point) {
        std::lock_guard lock(mutex);
        auto& queued = script[point];
        if (queued.empty()) return Answer::Byte(0);
        // Copied before pop_front, which destroys the queued element.
        const Answer answer = queued.front();
        queued.pop_front();
        return answer;
    }
    void Record(std::size_t index, const char* bytes, std::size_t count) {
        // Without retain, connections has no entry at this index, so the return must come before
        // the access.
        if (!options.limits.retain) return;
        std::lock_guard lock(mutex);
        std::string& record = connections[index];
        // The inner min keeps the unsigned subtraction from wrapping. With a cap of 100 and 90
        // bytes kept, a read of 30 adds 10; later reads add nothing.
        const std::size_t room = options.limits.keepConnectionBytes - std::min(record.size(), options.limits.keepConnectionBytes);
        record.append(bytes, std::min(room, count));
    }
    // `served`: the connection had a place among those served at once.
    void End(std::size_t index, std::string why, bool served = true) {
        {
            std::lock_guard lock(mutex);
            if (options.limits.retain) endings[index] = std::move(why);
            ++ended;
            // A connection turned away for lack of room never raised active, so lowering it here
            // would free a place that is still in use.
            if (served) --active;
        }
        // Notified after the lock is released, so a woken waiter can take the mutex without first
        // blocking on this thread.
        changed.notify_all();
    }
};

// One connection: reads with bounded waits, answers, keeps the job it is
// receiving. Used only by its own thread.
class LpdPeer::Session {
public:
    // Takes over the descriptor: Finish or the destructor closes it.
    Session(State& state, int fd, std::size_t index) : m_state(state), m_fd(fd), m_index(index) {}
    ~Session() {
        Discard();
        CloseFd(m_fd);
    }

    // The thread's entry: nothing escapes it, and every connection gets
    // exactly one ending.
    void Run() {
        // An exception that left the thread function would terminate the process. Admit runs the
        // admission hook and, through Complete, the job hook, so a throw from either ends just
        // this connection, with its text in the ending.
        try {
            Admit();
        } catch (const std::exception& error) {
            Finish(std::string("internal error: ") + error.what());
        } catch (...) {
            Finish("internal error");
        }
    }

private:
    void Admit() {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
        const LpdOptions& options = m_state.options;
        // The options are the defaults, and a field the hook sets replaces its default whole. A
        // set but empty `queues` therefore opens the connection to any queue that is not refused,
        // rather than to none.
        m_queues = options.queues;
        m_refused = options.refusedQueues;
        m_idleDrop = options.idleDrop;
        m_jobsDir = options.jobsDir;
        m_filePrefix = options.filePrefix;
        if (m_state.admission) {
            auto admitted = m_state.admission(local);
            // A refused connection still goes through Finish, which gives it an ending and frees
            // its place.
            if (!admitted) return Finish("refused");
            m_label = admitted->label;
            if (admitted->queues) m_queues = *admitted->queues;
            if (admitted->refusedQueues) m_refused = *admitted->refusedQueues;
            if (admitted->idleDrop) m_idleDrop = *admitted->idleDrop;
            if (admitted->jobsDir) m_jobsDir = *admitted->jobsDir;
            if (admitted->filePrefix) m_filePrefix = *admitted->filePrefix;
            m_fixed = admitted->fixedAnswers;
        }
        Finish(Serve());
    }

    // The data file being received. `bytes` counts everything that arrived, while `data` may hold
    // just the beginning of it or nothing; a non-empty `file` means the path is this session's to
    // delete.
    struct DataPart {
        std::string name;
        std::string data;
        std::uint64_t bytes = 0;
        std::string file;
    };

    // Files are removed and the socket is closed before End wakes the waiters, so whoever sees the
    // ending also finds the leftovers of an incomplete job gone.
    void Finish(std::string why) {
        Discard();
        // Closing with unread bytes sends a reset; tests learn why a
        // connection ended from Endings(), not from how it closed.
        CloseFd(m_fd);
        m_state.End(m_index, std::move(why));
    }

    // Runs the whole conversation and returns the text of the ending. There is one job command per
    // connection, but the subcommand loop goes on after a completed pair, so several jobs for the
    // same queue can arrive on it.
    std::string Serve() {
        std::string line;
        if (const Read got = ReadLine(line); got != Read::Ok) {
            // A client that closes without sending anything ended normally; one that closes in the
            // middle of a line is reported as "truncated command".
            return got == Read::End && line.empty() ? "end of stream" : Why(got, "command");
        }
        const std::uint8_t command = static_cast<std::uint8_t>(line[0]);
        // Drops the command byte and the LF: "\x02lp\n" has size 4 and gives "lp". For a lone LF
        // the length wraps to a huge value, but substr from position 1 of a one-byte string is
        // still valid and gives an empty name.
        const std::string queue = line.substr(1, line.size() - 2);
        switch (command) {
            case 0x01: return "print waiting jobs";  // no answer is defined
            case 0x03:
            case 0x04:
                // The result is ignored because the connection ends here either way.
                Send(queue + ": no entries\n");
                return "queue state";
            case 0x05: return "remove jobs";
            case 0x02: break;
            default: return "unknown command";
        }
        // Refusal wins over acceptance, and an empty name is rejected even when any queue is
        // accepted.
        const bool accepted = !queue.empty() && !m_refused.count(queue) && (m_queues.empty() || m_queues.count(queue));
        if (!accepted) {
            Send(std::string(1, '\x01'));
            return "unknown queue";
        }
        m_queue = queue;
        {
            const Answer answer = AnswerAt(AckPoint::JobCommand);
            if (answer.kind == Answer::Kind::Close) return "closed at job";
            // Silence passes both tests below and goes on to the subcommands as if the job had
            // been accepted.
            if (answer.kind == Answer::Kind::Byte && !SendByte(answer.value)) return "send failed";
            if (answer.kind == Answer::Kind::Byte && answer.value != 0) return "refused job";
        }
        for (;;) {
            const Read got = ReadLine(line);
            // Closing between subcommands is a normal end even if one file of a pair has arrived;
            // Finish then drops that half.
            if (got == Read::End && line.empty()) return "end of stream";
            if (got != Read::Ok) return Why(got, "subcommand");
            const std::uint8_t sub = static_cast<std::uint8_t>(line[0]);
            if (sub == 0x01) {
                // An abort is exactly the byte 0x01 and LF. It is not acknowledged, and it drops
                // just the files still waiting for their partner; jobs already completed stay.
                if (line.size() != 2) return "bad abort";
                Discard();
                continue;
            }
            if (sub != 0x02 && sub != 0x03) return "unknown subcommand";
            const bool control = sub == 0x02;
            // <count> SP <name>: digits only, so "+5", " 5" or "-1" are refused.
            const std::string operands = line.substr(1, line.size() - 2);
            // Only the first space separates, so the name may contain others: "5 dfA001 x" is
            // count 5 and name "dfA001 x".
            const auto space = operands.find(' ');
            if (space == std::string::npos) return "bad subcommand";
            const std::string digits = operands.substr(0, space);
            const std::string name = operands.substr(space + 1);
            std::uint64_t count = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
            // A count beyond 64 bits sets ec and is refused here, instead of being compared with
            // the limits below.
            if (!IsDigits(digits) || ec != std::errc() || end != digits.data() + digits.size()) return "bad count";
            if (name.empty()) return "bad subcommand";
            const LpdLimits& limits = m_state.options.limits;
            // Checked before AnswerAt, so an oversized file uses up no scripted answer. A count
            // equal to the limit is accepted.
            if (count > (control ? limits.maxControlFile : limits.maxDataFile)) {
                SendByte(kNoRoom);
                return control ? "control file too large" : "data file too large";
            }
            // A second file of the same kind, before the pair is complete, is answered 1 and
            // skipped; the first one is kept and the script is left untouched.
            const bool twice = control ? m_control.has_value() : m_data.has_value();
            Answer answer = twice ? Answer::Byte(1)
                                  : AnswerAt(control ? AckPoint::ControlSubcommand : AckPoint::DataSubcommand);
            if (answer.kind == Answer::Kind::Close) return control ? "closed at control-subcommand" : "closed at data-subcommand";
            if (answer.kind == Answer::Kind::Byte && !SendByte(answer.value)) return "send failed";
            // No file bytes are read after a refusal. A client that sends the file all the same
            // has its bytes read as the next subcommand.
            if (answer.kind == Answer::Kind::Byte && answer.value != 0) continue;

            std::string why;
            bool streamed = false;
            if (control) {
                std::string text;
                if (!ReadControl(count, text, why)) return why;
                // Set only once the text and its zero byte have arrived, so m_control never holds
                // a partial file.
                m_control = std::make_pair(name, std::move(text));
            } else {
                // Created before reading because ReadData fills it in place. If reading fails,
                // Finish discards it together with the partly written file.
                m_data.emplace();
                m_data->name = name;
                if (!ReadData(count, streamed, why)) return why;
            }
            if (streamed) {
                // Length not given: the end of the connection ended the file,
                // so no answer can follow, nor the control file.
                if (m_control) Complete();
                return "end of stream";
            }
            // What the answer decides is done before it is sent, so a client
            // that has its answer finds the peer's record up to date.
            answer = AnswerAt(control ? AckPoint::ControlFile : AckPoint::DataFile);
            // From here on m_control and m_data hold only files that were taken, so whichever of
            // the two comes second completes the job.
            const bool taken = answer.kind == Answer::Kind::Silence || answer == Answer::Byte(0);
            if (!taken && control) m_control.reset();
            if (!taken && !control) DiscardData();
            if (taken && m_control && m_data) Complete();
            if (answer.kind == Answer::Kind::Close) return control ? "closed at control-file" : "closed at data-file";
            // A failed send does not undo a job completed just above; it stays recorded and the
            // connection ends with "send failed".
            if (answer.kind == Answer::Kind::Byte && !SendByte(answer.value)) return "send failed";
        }
    }

    // Reads `count` bytes and the 0x00 byte after them.
    bool ReadControl(std::uint64_t count, std::string& text, std::string& why) {
        // Serve has already held count to maxControlFile, which bounds this allocation. A count of
        // 0 reads no text and goes straight to the zero byte: only data files can be streamed.
        text.reserve(static_cast<std::size_t>(count));
        const Read got = ReadExact(count, [&](const char* bytes, std::size_t n) {
            text.append(bytes, n);
            return true;
        });
        if (got != Read::Ok) {
            why = Why(got, "control file");
            return false;
        }
        return ReadEndByte(why);
    }

    // Receives the data file into memory, and into a numbered file when there is a folder.
    // `streamed` is set when the end of the connection took the place of a length. On failure
    // `why` holds the ending, and removing the partial file is left to DiscardData.
    bool ReadData(std::uint64_t count, bool& streamed, std::string& why) {
        if (!m_jobsDir.empty()) {
            std::uint64_t number = 0;
            {
                std::lock_guard lock(m_state.mutex);
                // The counter is shared by all connections, even those with their own folder or
                // prefix, so no two files of this peer get the same number. Discarded files leave
                // gaps.
                number = ++m_state.fileCount;
            }
            // The name announced by the client is not part of the path; it is kept only as the
            // job's dataFileName.
            m_data->file = m_jobsDir + "/" + m_filePrefix + std::to_string(number) + ".bin";
            // O_TRUNC replaces a file left over under the same name, and O_NOFOLLOW makes the open
            // fail if that name is a symbolic link.
            m_file = ::open(m_data->file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (m_file < 0) {
                why = "cannot write " + m_data->file + ": " + std::strerror(errno);
                // Cleared so that DiscardData does not unlink a path this session failed to open.
                m_data->file.clear();
                return false;
            }
        }
        // A failed disk write and a failed receive both come back as Read::Failed; this flag tells
        // them apart for the ending.
        bool written = true;
        const auto keep = [&](const char* bytes, std::size_t n) {
            m_data->bytes += n;
            if (m_state.options.limits.retain) {
                // With a file on disk, memory holds just the first keepInMemory bytes; without
                // one, memory is the only copy, so there is no cap. With a cap of 1048576 and
                // 1000000 bytes held, a chunk of 65536 adds 48576.
                const std::size_t cap = m_file >= 0 ? m_state.options.limits.keepInMemory : SIZE_MAX;
                m_data->data.append(bytes, std::min(n, cap - std::min(cap, m_data->data.size())));
            }
            // write may take fewer bytes than offered, so the loop goes on with the rest. Without
            // a file m_file is -1 and the loop is skipped.
            while (m_file >= 0 && n > 0) {
                const ssize_t wrote = ::write(m_file, bytes, n);
                if (wrote < 0 && errno == EINTR) continue;
                if (wrote <= 0) {
                    written = false;
                    return false;
                }
                bytes += wrote;
                n -= static_cast<std::size_t>(wrote);
            }
            return true;
        };
        Read got = Read::Ok;
        // The first byte decides: 0 is already the end byte of an empty file, so ReadEndByte must
        // not run after it; any other value is the first byte of a streamed file.
        if (count == 0) {
            std::uint8_t first = 0;
            got = ReadByte(first);
            if (got == Read::Ok && first == 0) {
                CloseFd(m_file);
                return true;
            }
            if (got == Read::Ok) {
                const char byte = static_cast<char>(first);
                streamed = true;
                if (!keep(&byte, 1)) got = Read::Failed;
                const std::uint64_t max = m_state.options.limits.maxDataFile;
                // The first byte has used one of the allowed bytes: with a limit of 10, up to 9
                // more may follow. The test for 0 keeps max - 1 from wrapping.
                if (got == Read::Ok) got = max == 0 ? Read::TooLong : ReadToEnd(max - 1, keep);
            }
        } else {
            got = ReadExact(count, keep);
        }
        if (!written) {
            why = "cannot write " + m_data->file;
            return false;
        }
        // Handled apart from Why, whose text for TooLong speaks of a line.
        if (got == Read::TooLong) {
            why = "data file too large";
            return false;
        }
        if (got != Read::Ok) {
            why = Why(got, "data file");
            return false;
        }
        CloseFd(m_file);
        // After a streamed file the client has closed its side, so there is no end byte to read.
        return streamed || ReadEndByte(why);
    }

    bool ReadEndByte(std::string& why) {
        std::uint8_t end = 0xFF;
        const Read got = ReadByte(end);
        if (got != Read::Ok) {
            why = Why(got, "end of file byte");
            return false;
        }
        // Any other byte means the announced count does not match what was sent, so the start of
        // the next subcommand is unknown and the connection ends.
        if (end != 0) {
            why = "no zero byte after the file";
            return false;
        }
        return true;
    }

    // Needs both m_control and m_data. The data file's descriptor is already closed, since
    // ReadData closes it before returning true.
    void Complete() {
        ReceivedJob job;
        job.queue = m_queue;
        job.controlFileName = m_control->first;
        job.controlFile = std::move(m_control->second);
        job.dataFileName = m_data->name;
        job.data = std::move(m_data->data);
        job.dataBytes = m_data->bytes;
        job.file = m_data->file;
        job.label = m_label;
        job.connection = m_index;
        // Reset directly, not through Discard, which would unlink the data file. With m_data
        // empty, a later Discard cannot reach the file of a completed job.
        m_control.reset();
        m_data.reset();
        {
            std::lock_guard lock(m_state.mutex);
            // The serial is given under the same lock as the push, so Jobs() lists jobs in serial
            // order even when connections finish together.
            job.serial = ++m_state.jobCount;
            if (m_state.options.limits.retain) m_state.jobs.push_back(job);
        }
        m_state.changed.notify_all();
        // Runs after the waiters are woken, so WaitForJobs can return before the hook has seen the
        // job.
        if (m_state.jobHook) m_state.jobHook(job);
    }

    void DiscardData() {
        CloseFd(m_file);
        if (m_data && !m_data->file.empty()) ::unlink(m_data->file.c_str());
        m_data.reset();
    }
    void Discard() {
        m_control.reset();
        DiscardData();
    }

    Answer AnswerAt(AckPoint point) {
        // A fixed answer leaves the script alone, so the queued answers remain for other
        // connections.
        if (const auto fixed = m_fixed.find(point); fixed != m_fixed.end()) return fixed->second;
        return m_state.ScriptedAnswer(point);
    }

    bool SendByte(std::uint8_t value) { return Send(std::string(1, static_cast<char>(value))); }
    // Answers are a few bytes, so the socket's buffer always takes them; a
    // client that never reads cannot block the peer.
    bool Send(const std::string& bytes) {
        // Without MSG_NOSIGNAL, sending to a client that has gone would raise SIGPIPE, which by
        // default ends the process. A short send counts as a failure.
        return m_fd >= 0 && ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                                static_cast<ssize_t>(bytes.size());
    }

    std::string Why(Read got, const char* reading) const {
        switch (got) {
            case Read::Ok: return "ok";
            case Read::End: return std::string("truncated ") + reading;
            case Read::Idle: return m_idleDrop.count() > 0 ? "idle drop" : "read timeout";
            case Read::Stopped: return "stopped";
            case Read::Failed: return std::string("receive failed in ") + reading;
            case Read::TooLong: return std::string(reading) + " line too long";
        }
        return "?";
    }

    // Brings more bytes into the buffer (the buffer must be empty).
    Read Fill() {
        // The limit covers one wait, not the whole connection, so a client that keeps sending a
        // little in time is not dropped.
        const std::chrono::milliseconds limit = m_idleDrop.count() > 0 ? m_idleDrop : m_state.options.limits.readTimeout;
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_state.wake, POLLIN, 0}};
        for (;;) {
            // poll takes an int, so the limit is capped at 1 << 30 ms, about 12 days.
            const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(limit.count(), 1 << 30)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return Read::Failed;
            // Tested first, so a stop wins over data that is already waiting and over a timeout.
            if (fds[1].revents != 0) return Read::Stopped;
            if (ready == 0) return Read::Idle;
            break;
        }
        ssize_t got = 0;
        do {
            // A hang-up or socket error also ends the poll; recv then tells which it was, by
            // returning 0 or an error.
            got = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
        } while (got < 0 && errno == EINTR);
        if (got == 0) return Read::End;
        if (got < 0) return Read::Failed;
        // Recorded before parsing, so the record also holds bytes that are later rejected or never
        // read as a command.
        m_state.Record(m_index, m_buffer, static_cast<std::size_t>(got));
        m_start = 0;
        m_buffered = static_cast<std::size_t>(got);
        return Read::Ok;
    }

    // One LF-ended line, LF kept.
    Read ReadLine(std::string& line) {
        // On failure `line` keeps what had arrived, which is how Serve tells a clean end from a
        // truncated line.
        line.clear();
        const std::size_t max = m_state.options.limits.maxLine;
        for (;;) {
            if (m_buffered == 0) {
                const Read got = Fill();
                if (got != Read::Ok) return got;
            }
            const char* begin = m_buffer + m_start;
            const char* lf = static_cast<const char*>(std::memchr(begin, '\n', m_buffered));
            // Bytes after the LF stay in the buffer for the next read, since a client may send a
            // command and what follows it together.
            const std::size_t take = lf ? static_cast<std::size_t>(lf - begin) + 1 : m_buffered;
            // Tested before appending, so the line never outgrows the limit. With a limit of 1024,
            // 1023 bytes and the LF pass, and one byte more fails.
            if (line.size() + take > max) return Read::TooLong;
            line.append(begin, take);
            m_start += take;
            m_buffered -= take;
            if (lf) return Read::Ok;
        }
    }

    Read ReadByte(std::uint8_t& byte) {
        if (m_buffered == 0) {
            const Read got = Fill();
            if (got != Read::Ok) return got;
        }
        byte = static_cast<std::uint8_t>(m_buffer[m_start]);
        ++m_start;
        --m_buffered;
        return Read::Ok;
    }

    template <typename Sink>
    Read ReadExact(std::uint64_t count, Sink&& sink) {
        while (count > 0) {
            if (m_buffered == 0) {
                const Read got = Fill();
                if (got != Read::Ok) return got;
            }
            // Takes no more than is still wanted, so the zero byte and later subcommands stay
            // buffered. A count of 70000 against a full buffer takes 65536 bytes and then 4464
            // from later fills.
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_buffered));
            const char* bytes = m_buffer + m_start;
            m_start += take;
            m_buffered -= take;
            count -= take;
            // `bytes` points into m_buffer and is valid only until the next Fill, so the sink must
            // use or copy it before returning.
            if (!sink(bytes, take)) return Read::Failed;
        }
        return Read::Ok;
    }

    // Up to the end of the connection, at most `max` bytes.
    template <typename Sink>
    Read ReadToEnd(std::uint64_t max, Sink&& sink) {
        for (;;) {
            if (m_buffered == 0) {
                const Read got = Fill();
                // The end of the connection is the success case here, unlike in the other readers.
                if (got == Read::End) return Read::Ok;
                if (got != Read::Ok) return got;
            }
            // `max` is what may still come. A file of exactly the limit brings it to 0 and passes
            // if the connection then ends; one further byte is too long.
            if (m_buffered > max) return Read::TooLong;
            max -= m_buffered;
            const char* bytes = m_buffer + m_start;
            const std::size_t take = m_buffered;
            // m_start can be left as it is, because the next Fill sets it to 0.
            m_buffered = 0;
            if (!sink(bytes, take)) return Read::Failed;
        }
    }

    State& m_state;
    int m_fd;
    const std::size_t m_index;
    std::set<std::string> m_queues;
    std::set<std::string> m_refused;
    std::chrono::milliseconds m_idleDrop{0};
    std::string m_jobsDir;
    std::string m_filePrefix;
    std::string m_label;
    std::map<AckPoint, Answer> m_fixed;

    std::string m_queue;
    std::optional<std::pair<std::string, std::string>> m_control;  // name, text
    std::optional<DataPart> m_data;
    int m_file = -1;  // the data file being written

    char m_buffer[kReadSize];
    // The unread bytes are the m_buffered bytes of m_buffer that begin at m_start.
    std::size_t m_start = 0;
    std::size_t m_buffered = 0;
};

LpdPeer::LpdPeer(LpdOptions options) : m_state(std::make_unique<State>(std::move(options))) {
    // Until the first successful Start, Port() gives the configured port, which may be 0.
    m_state->port = m_state->options.port;
}

// The threads use *m_state, so they must be joined before it is destroyed.
LpdPeer::~LpdPeer() { Stop(); }

bool LpdPeer::Start(std::string& error) {
    // Makes Start on a running peer a restart.
    Stop();
    State& state = *m_state;
    in_addr address{};
    if (::inet_pton(AF_INET, state.options.address.c_str(), &address) != 1) {
        error = "not an IPv4 address: " + state.options.address;
        return false;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Lets a restart bind its port while earlier connections on it are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    // Uses the stored port, not the option, so a port the system chose for the first Start is
    // asked for again after Stop.
    local.sin_port = htons(Port());
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || ::listen(listener, 64) != 0) {
        error = "bind " + state.options.address + ":" + std::to_string(Port()) + ": " + std::strerror(errno);
        ::close(listener);
        return false;
    }
    // With port 0 the number is known only after bind, so it is read back from the socket.
    socklen_t length = sizeof local;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        ::close(listener);
        return false;
    }
    {
        std::lock_guard lock(state.mutex);
        state.port = ntohs(local.sin_port);
    }
    state.listener = listener;
    state.wake = wake;
    state.acceptor = std::jthread([&state] {
        // Kept in a std::list because each thread holds a reference to its own element, which must
        // not move as others come and go.
        struct Running {
            std::jthread thread;
            std::atomic<bool> done{false};
        };
        // Owned by this thread; it joins them all before it ends.
        std::list<Running> sessions;
        for (;;) {
            pollfd fds[2] = {{state.listener, POLLIN, 0}, {state.wake, POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || fds[1].revents != 0) break;
            // Erasing an element joins its thread, so only those that have set done, their last
            // step, are taken. Finished ones stay until the next connection arrives.
            sessions.remove_if([](Running& r) { return r.done.load(); });
            const int fd = ::accept4(state.listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors or memory: the listener stays readable,
                // so wait a little (or for the stop) instead of spinning.
                if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) ::poll(&fds[1], 1, 100);
                continue;
            }
            std::size_t index = 0;
            bool full = false;
            {
                std::lock_guard lock(state.mutex);
                // The index is taken and the records are added under one lock, so the positions
                // match. A connection turned away below also gets an index and an ending.
                index = state.accepted++;
                if (state.options.limits.retain) {
                    state.connections.emplace_back();
                    state.endings.emplace_back();
                }
                full = state.active >= state.options.limits.maxConnections;
                // Raised here and not in the new thread, so a burst of connections cannot pass the
                // limit before their threads have started.
                if (!full) ++state.active;
            }
            state.changed.notify_all();
            if (full) {
                ::close(fd);
                state.End(index, "too many connections", false);
                continue;
            }
            Running& running = sessions.emplace_back();
            running.thread = std::jthread([&state, &running, fd, index] {
                {
                    // The inner block destroys the Session before done is set.
                    Session session(state, fd, index);
                    session.Run();
                }
                running.done = true;
            });
        }
        sessions.clear();  // joins every connection's thread; each sees the wake too
    });
    return true;
}

void LpdPeer::Stop() {
    State& state = *m_state;
    // Stopping a peer that was never started, or stopping it twice, does nothing.
    if (!state.acceptor.joinable()) return;
    // The eventfd is never read, so it stays readable and one write reaches every thread,
    // including those that poll it later.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(state.wake, &one, sizeof one);
    state.acceptor.join();
    // Closed only after the join, because the threads poll both descriptors until they end.
    CloseFd(state.listener);
    CloseFd(state.wake);
}

std::uint16_t LpdPeer::Port() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->port;
}

void LpdPeer::Script(AckPoint point, std::vector<Answer> answers) {
    std::lock_guard lock(m_state->mutex);
    auto& queued = m_state->script[point];
    queued.insert(queued.end(), answers.begin(), answers.end());
}

void LpdPeer::SetAdmission(LpdAdmissionHook hook) { m_state->admission = std::move(hook); }
void LpdPeer::SetJobHook(LpdJobHook hook) { m_state->jobHook = std::move(hook); }

// Returns a copy taken under the lock; the record of an open connection may grow afterwards.
std::vector<std::string> LpdPeer::Connections() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->connections;
}

std::vector<ReceivedJob> LpdPeer::Jobs() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->jobs;
}

std::vector<std::string> LpdPeer::Endings() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->endings;
}

// The count is a total since the peer was created, not since the call: after two jobs, waiting for
// one more means passing 3. The result is false if the total is still short at the timeout.
bool LpdPeer::WaitForJobs(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout, [&] { return m_state->jobCount >= count; });
}

bool LpdPeer::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout, [&] { return m_state->accepted >= count; });
}

bool LpdPeer::WaitForEndings(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout, [&] { return m_state->ended >= count; });
}

}  // namespace simulator::lpr
