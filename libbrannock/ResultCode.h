#pragma once

// Result codes of the archive library. Every operation of LibBrannock returns
// one of these; 0 is success. The numbers are part of the interface: callers
// and tests compare against them, so they never change.

namespace LibBrannock {

// An integer result. The underlying type is int, so a value handed back by an
// algorithm that lies outside the named ones is kept as it is.
enum ResultCode : int {
    Success = 0,
    OutOfMemory = 1,
    UnsupportedAlgorithm = 2,
    AlgorithmFailure = 3,  // a codec, cipher or container check failed; has no text
    FileDoesNotExist = 4,
    CannotOpenFile = 5,
    // Reading or writing an archive file failed or came up short. Writes use
    // this code too: a short or failed write of the data file in Put, or of
    // the index file in Save, and a data file that cannot be trimmed in Save.
    CannotReadFiles = 6,
    // Damaged input, or something that cannot be stored: a name longer than
    // 160 bytes or holding a NUL byte, a data file that would pass 4 GiB - 1,
    // an input whose sizes do not fit the 32-bit fields of a container.
    InvalidFile = 7,
    // A CRC or a magic does not match. Put also returns it for a name whose
    // CRC-32 is already in the index (the same name again, or a collision).
    InvalidCrcOrMagic = 8,
};

// Which refusal an archive made when it would not store a file, beside the
// result code that says it refused (InvalidFile, InvalidCrcOrMagic). The
// code stays what the interface gives; the refusal tells the caller which
// of the cases behind that code it was.
enum class Refusal {
    None,          // no refusal: another failure, or none
    NameTooLong,   // the name is longer than 160 bytes once escaped
    NulInName,     // the escaped name holds a NUL byte
    NameStored,    // the same name is already stored
    CrcCollision,  // another stored name has the name's CRC-32
    DataFileFull,  // the bytes would take the data file past 4 GiB - 1
    IndexFull,     // the index holds as many records as it can number
};

// The fixed text of a code, or null for Success, AlgorithmFailure and every
// value outside 0 to 8.
const char* GetResultCodeText(ResultCode code);

// Prints "--> ERROR: <text>\n" on standard output, with "unknown" for a code
// that has no text. The only printer of result codes.
void PrintResultCode(ResultCode code);

}  // namespace LibBrannock
