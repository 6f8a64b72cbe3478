#pragma once

#include <cstdint>

// Inside the mime library: base64 counted, not decoded. These bytes are most
// of what a folder holds, so they are read sixteen or thirty-two at a time.
namespace mime {

// The first byte from at that is neither a letter of the base64 alphabet
// (padding is none) nor white space, or end; the letters before it are added
// to *letters.
const unsigned char* Base64Run(const unsigned char* at, const unsigned char* end, std::int64_t* letters);

// The decoded size of base64 from its letters and padding alone, fed in
// pieces; irregular (other characters, padding before the end, an incomplete
// quartet) is left to a real decoder.
struct Base64Count {
    std::int64_t letters = 0;
    int padding = 0;
    bool irregular = false;
    bool Add(const unsigned char* at, const unsigned char* end); // false once irregular
    std::int64_t Size() const;                                    // -1 when irregular
};

} // namespace mime
