// floor: the fastest pipeline the archive formats allow, and nothing else. It
// walks a tree in the order korvath-packer does (depth first, in the order
// the file system lists entries, links to directories followed), reads each
// file whole, encodes it with the same library calls (LZO1X-1 or raw Snappy,
// XTEA at the widest level the CPU runs, CRC-32 by libdeflate) and appends
// the result to one output file. No configuration, index, names or messages:
// bench/run.sh sets whole runs of the packer against it.
//
// With THREADS above 1 it walks the whole tree first, then that many threads
// take the files in turn; each encodes into its own buffers, reserves the
// next stretch of the output file and writes there (in no particular order).
//
// With "durable" the output is put on disk and in place the way korvath-packer
// replaces a pack (libbrannock/output/Replacement.h): it is written under a
// temporary name, a helper thread starting the write-back of every 8 MiB;
// at the end the temporary is synced, an existing output gets a second name,
// a small journal is written, synced and renamed into place, the folder is
// synced, the temporary renamed over the output, the folder synced again,
// the journal removed, and the second name removed on a helper thread.
// With "bare" the output is written in place (an earlier one truncated),
// with the same write-back of every 8 MiB, then synced (fdatasync) and its
// folder synced once: the least any program does to put one file on disk,
// with no index, no journal and no second file.
// Without either the output is written in place and left to the page cache.
//
//   floor raw|lzo|lzo-xtea|snappy-xtea|dmo ROOT OUTPUT [THREADS [durable|bare]]

#include <fcntl.h>
#include <libdeflate.h>
#include <lzo/lzo1x.h>
#include <snappy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "EterPackFormat.h"
#include "Xtea.h"
#include "XteaSimd.h"
#include "output/Writeback.h"

namespace {

using namespace LibBrannock;

enum class Mode { Raw, Lzo, LzoXtea, SnappyXtea, Dmo };

// A buffer that only grows: one allocation for the largest file, none per file.
class Scratch {
public:
    uint8_t* Get(size_t size) {
        if (size > capacity) {
            bytes.reset(new uint8_t[size]);
            capacity = size;
        }
        return bytes.get();
    }

private:
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
};

struct Floor {
    Mode mode;
    Writeback* writeback = nullptr;  // set: the output is made durable
    uint64_t appended = 0;           // one thread: the output's end
    int output = -1;
    // Set when threads share the output: the end of what has been reserved.
    std::atomic<uint64_t>* outputEnd = nullptr;
    std::vector<std::filesystem::path>* collected = nullptr;  // set: Walk only lists files
    Scratch input;
    Scratch encoded;
    Scratch dictionary;
    uint32_t key[4] = {0x04B4B822, 0x1F6EB264, 0x0018EAAE, 0x1CFBF6A6};
    XteaSimd::Level level = XteaSimd::BestLevel();
    uint64_t files = 0;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    uint32_t crcs = 0;  // folded together so nothing is optimised away

    bool Append(const uint8_t* data, size_t size) {
        if (outputEnd != nullptr) {
            uint64_t offset = outputEnd->fetch_add(size);
            while (size > 0) {
                const ssize_t written = ::pwrite(output, data, size, static_cast<off_t>(offset));
                if (written <= 0) {
                    return false;
                }
                data += written;
                offset += static_cast<uint64_t>(written);
                size -= static_cast<size_t>(written);
            }
            if (writeback != nullptr) {
                writeback->Written(offset);
            }
            return true;
        }
        while (size > 0) {
            const ssize_t written = ::write(output, data, size);
            if (written <= 0) {
                return false;
            }
            data += written;
            size -= static_cast<size_t>(written);
            appended += static_cast<uint64_t>(written);
        }
        if (writeback != nullptr) {
            writeback->Written(appended);
        }
        return true;
    }

    bool Encode(const uint8_t* data, size_t size) {
        if (mode == Mode::Raw || mode == Mode::Dmo) {
            if (mode == Mode::Raw) {
                crcs ^= libdeflate_crc32(0, data, size);
            }
            bytesOut += size;
            return Append(data, size);
        }
        // Header and fourcc in front, the stream behind, room for the zero
        // fill of the last XTEA block.
        const size_t bound = mode == Mode::SnappyXtea ? snappy::MaxCompressedLength(size)
                                                      : size + size / 16 + 64 + 3;
        uint8_t* out = encoded.Get(CryptedHeaderSize + CryptedPayloadFourccSize + bound + 8);
        uint8_t* stream = out + CryptedHeaderSize + CryptedPayloadFourccSize;
        size_t streamSize = 0;
        if (mode == Mode::SnappyXtea) {
            snappy::RawCompress(reinterpret_cast<const char*>(data), size,
                                reinterpret_cast<char*>(stream), &streamSize);
        } else {
            lzo_uint lzoSize = 0;
            if (lzo1x_1_compress(data, size, stream, &lzoSize,
                                 dictionary.Get(LZO1X_1_MEM_COMPRESS)) != LZO_E_OK) {
                return false;
            }
            streamSize = lzoSize;
        }
        const uint32_t fourcc = mode == Mode::SnappyXtea ? SnappyFourcc : LzoFourcc;
        std::memcpy(out + CryptedHeaderSize, &fourcc, 4);
        size_t payload = CryptedPayloadFourccSize + streamSize;
        uint32_t header[4] = {fourcc, 0, static_cast<uint32_t>(streamSize),
                              static_cast<uint32_t>(size)};
        if (mode != Mode::Lzo) {
            const size_t crypted = (payload + 7) / 8 * 8;
            std::memset(out + CryptedHeaderSize + payload, 0, crypted - payload);
            XteaSimd::Encrypt(level, out + CryptedHeaderSize, out + CryptedHeaderSize, crypted, key,
                              XteaCycles);
            payload = crypted;
            header[1] = static_cast<uint32_t>(crypted);
        }
        std::memcpy(out, header, sizeof(header));
        const size_t total = CryptedHeaderSize + payload;
        crcs ^= libdeflate_crc32(0, out, total);
        bytesOut += total;
        return Append(out, total);
    }

    bool AddFile(const std::filesystem::path& path) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) {
            return true;  // the packer skips such files too
        }
        struct stat status;
        if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
            ::close(descriptor);
            return true;
        }
        const size_t size = static_cast<size_t>(status.st_size);
        uint8_t* data = input.Get(size);
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(descriptor, data + got, size - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        ::close(descriptor);
        if (got != size) {
            return true;
        }
        ++files;
        bytesIn += size;
        return Encode(data, size);
    }

    bool Walk(const std::filesystem::path& directory) {
        std::error_code error;
        std::filesystem::directory_iterator entries(directory, error);
        if (error) {
            std::fprintf(stderr, "floor: cannot read %s\n", directory.c_str());
            return false;
        }
        for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
            std::error_code statusError;
            if (entries->is_directory(statusError)) {
                if (!Walk(entries->path())) {
                    return false;
                }
            } else if (collected != nullptr) {
                collected->push_back(entries->path());
            } else if (!AddFile(entries->path())) {
                std::fprintf(stderr, "floor: cannot write\n");
                return false;
            }
        }
        return !error;
    }
};

// The folder of `path`, with its separator ("" for the working folder).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool SyncFolder(const std::string& folder) {
    const int descriptor =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

// Writes `text` as `path` the way the packer writes its journal: a
// temporary, synced, renamed into place.
bool WriteSynced(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return false;
    }
    const bool written =
        ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fdatasync(descriptor) == 0;
    if (::close(descriptor) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Puts the synced temporary `temporary` in place as `output` by the packer's
// replacement protocol. The second name of an old output is removed on
// `remover`, which the caller joins.
bool Replace(const std::string& temporary, const std::string& output, std::thread& remover) {
    const std::string folder = FolderOf(output);
    const std::string base = folder + ".floor-" + std::to_string(::getpid());
    std::string secondName = base + ".old";
    if (::link(output.c_str(), secondName.c_str()) != 0) {
        if (errno != ENOENT) {
            return false;
        }
        secondName.clear();
    }
    const std::string journal = base + ".jnl";
    const std::string text = "KORVATH-JOURNAL 1\nreplace\n1\n" + std::to_string(output.size()) +
                             ":" + output + "\n" + std::to_string(temporary.size()) + ":" +
                             temporary + "\n" + std::to_string(secondName.size()) + ":" +
                             secondName + "\nend\n";
    if (!WriteSynced(journal, text) || !SyncFolder(folder) ||
        ::rename(temporary.c_str(), output.c_str()) != 0 || !SyncFolder(folder)) {
        return false;
    }
    ::unlink(journal.c_str());
    if (!secondName.empty()) {
        remover = std::thread([secondName] { ::unlink(secondName.c_str()); });
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6 ||
        (argc == 6 && std::strcmp(argv[5], "durable") != 0 && std::strcmp(argv[5], "bare") != 0)) {
        std::fprintf(
            stderr,
            "usage: floor raw|lzo|lzo-xtea|snappy-xtea|dmo ROOT OUTPUT [THREADS [durable|bare]]\n");
        return 2;
    }
    const bool durable = argc == 6 && std::strcmp(argv[5], "durable") == 0;
    const bool bare = argc == 6 && !durable;
    const unsigned threads = argc >= 5 ? static_cast<unsigned>(std::atoi(argv[4])) : 1;
    if (threads < 1 || threads > 256) {
        std::fprintf(stderr, "floor: THREADS must be from 1 to 256\n");
        return 2;
    }
    const std::string modeName = argv[1];
    Floor floor;
    if (modeName == "raw") {
        floor.mode = Mode::Raw;
    } else if (modeName == "lzo") {
        floor.mode = Mode::Lzo;
    } else if (modeName == "lzo-xtea") {
        floor.mode = Mode::LzoXtea;
    } else if (modeName == "snappy-xtea") {
        floor.mode = Mode::SnappyXtea;
    } else if (modeName == "dmo") {
        floor.mode = Mode::Dmo;
    } else {
        std::fprintf(stderr, "floor: unknown mode %s\n", argv[1]);
        return 2;
    }
    if (lzo_init() != LZO_E_OK) {
        return 1;
    }
    const std::string outputPath = argv[3];
    const std::string writtenPath =
        durable ? FolderOf(outputPath) + ".floor-" + std::to_string(::getpid()) + ".tmp"
                : outputPath;
    floor.output = ::open(writtenPath.c_str(),
                          O_WRONLY | O_CREAT | (durable ? O_EXCL : O_TRUNC) | O_CLOEXEC, 0666);
    if (floor.output < 0) {
        std::fprintf(stderr, "floor: cannot create %s\n", writtenPath.c_str());
        return 1;
    }
    std::unique_ptr<Writeback> writeback;
    if (durable || bare) {
        writeback = std::make_unique<Writeback>(floor.output);
        floor.writeback = writeback.get();
    }
    bool done = true;
    if (threads == 1) {
        done = floor.Walk(argv[2]);
    } else {
        std::vector<std::filesystem::path> files;
        floor.collected = &files;
        done = floor.Walk(argv[2]);
        floor.collected = nullptr;
        std::atomic<uint64_t> outputEnd{0};
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<Floor> workers(threads);
        std::vector<std::thread> pool;
        for (Floor& worker : workers) {
            worker.mode = floor.mode;
            worker.output = floor.output;
            worker.outputEnd = &outputEnd;
            worker.writeback = floor.writeback;
            pool.emplace_back([&worker, &files, &next, &failed] {
                for (size_t i = next++; i < files.size(); i = next++) {
                    if (!worker.AddFile(files[i])) {
                        failed = true;
                    }
                }
            });
        }
        for (std::thread& thread : pool) {
            thread.join();
        }
        for (const Floor& worker : workers) {
            floor.files += worker.files;
            floor.bytesIn += worker.bytesIn;
            floor.bytesOut += worker.bytesOut;
            floor.crcs ^= worker.crcs;
        }
        done = done && !failed;
    }
    writeback.reset();
    if ((durable || bare) && ::fdatasync(floor.output) != 0) {
        std::fprintf(stderr, "floor: cannot sync %s\n", writtenPath.c_str());
        done = false;
    }
    ::close(floor.output);
    if (bare && !SyncFolder(FolderOf(outputPath))) {
        std::fprintf(stderr, "floor: cannot sync the folder of %s\n", outputPath.c_str());
        done = false;
    }
    std::thread remover;
    if (durable && done && !Replace(writtenPath, outputPath, remover)) {
        std::fprintf(stderr, "floor: cannot replace %s: %s\n", argv[3], std::strerror(errno));
        done = false;
    }
    if (durable && !done) {
        ::unlink(writtenPath.c_str());
    }
    std::printf("floor %s: %llu files, %llu bytes in, %llu bytes out, xtea %s, crc %08x\n", argv[1],
                static_cast<unsigned long long>(floor.files),
                static_cast<unsigned long long>(floor.bytesIn),
                static_cast<unsigned long long>(floor.bytesOut), XteaSimd::LevelName(floor.level),
                floor.crcs);
    if (remover.joinable()) {
        remover.join();
    }
    return done ? 0 : 1;
}
