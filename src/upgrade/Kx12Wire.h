#pragma once
// The KX12 adapter's UDP file protocol on the program's side: the 230-byte file query and the data
// blocks of at most 1000 bytes, built and read byte by byte (little-endian numbers, zero-terminated
// texts in fixed fields, unused bytes zero). No link and no log here, so that the answer parsing can
// be fuzzed on its own.
#include <cstdint>
#include <string>

namespace kx12wire {

constexpr int kQuerySize = 230;       // request and answer of the file query
constexpr int kBlockHeader = 16;      // a data block's header
constexpr int kBlockData = 1000;      // most file bytes in one block
constexpr int kBlockAnswerSize = 32;  // an answer to a block is read into this many bytes
constexpr int kNameField = 100;       // the name fields of the query, terminating zero included

constexpr uint16_t kQueryCode = 12;
constexpr uint16_t kBlockCode = 13;
constexpr int kStatusAccepted = 0;
constexpr int kStatusError = 250;
constexpr uint16_t kAnswerMark = 1;   // the word at offset 14 of a block answer

// What the adapter said about one file.
struct tagKX12FILEINFO
{
    std::string newName;
    uint32_t newSize = 0;
    std::string adapterName;
    uint32_t adapterSize = 0;
    uint32_t adapterTime = 0;  // seconds since 1970-01-01
    bool exists = false;       // byte 228
    bool keep = false;         // byte 229 not 0: the adapter keeps its file
};

// A block answer as read.
struct tagKX12BLOCKANSWER
{
    int status = -1;  // 0 accepted, 250 error, anything else unknown
    int code = -1;    // byte 18 of an error answer; -1 when the answer is too short to hold it
};

// The remote path's file name: the text after its last "\".
std::string FileNameOf(const std::string& remotePath);

// Fills the 230 bytes of the query. False when the file name or the path does not fit its field
// (a name is never cut into another file's name).
bool BuildQuery(const std::string& remotePath, uint32_t size, unsigned char out[kQuerySize]);
// Reads a query answer of length bytes. False unless it has the query's size exactly.
bool ParseQueryAnswer(const unsigned char* data, int length, tagKX12FILEINFO& info);
// Whether a datagram fits the query request: the query's size, and the new file size it gives back
// the request's.
bool QueryAnswerFits(const unsigned char request[kQuerySize], const unsigned char* data, int length);

// Number of blocks of a file of size bytes.
int BlockCount(uint64_t size);
// Fills the header of block number of count blocks that carries n bytes (the caller copies the
// bytes behind it); answers the datagram's length 16 + n.
int BuildBlockHeader(int number, int count, int n, unsigned char out[kBlockHeader]);

enum : int {
    kAnswerOk = 0,
    kAnswerShort = -1,    // fewer than 16 bytes
    kAnswerBadMark = -2,  // the word at offset 14 is not 1
};
// Reads a block answer: kAnswerOk with status and code filled, or one of the faults above.
int ParseBlockAnswer(const unsigned char* data, int length, tagKX12BLOCKANSWER& answer);
// Whether a datagram fits the block request: 16 to 32 bytes, marked, and where it carries a block
// number and count (a count of 0 carries none: no request has it), the request's.
bool BlockAnswerFits(const unsigned char request[kBlockHeader], const unsigned char* data, int length);

// Resource string of an error code of a refused block (153 to 161).
int ErrorResId(int code);

}  // namespace kx12wire
