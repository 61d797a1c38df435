// A measuring aid for bench/run.sh, never part of a real run: preloaded into
// korvath-packer (NOSYNC=1), it turns the calls that put output on disk into
// no-ops, so that the packer's own work can be timed against the floor,
// which leaves its output in the page cache. The packs it produces are not
// safe against a power cut.

#include <fcntl.h>
#include <sys/types.h>

extern "C" {

int fdatasync(int) { return 0; }

int fsync(int) { return 0; }

int sync_file_range(int, off_t, off_t, unsigned int) { return 0; }
}
