#pragma once

#include <string>

typedef struct _GMimeMessage GMimeMessage;

// The header encoders GMime's own do not replace: where GMime's output reads
// back as written, GMime's is used.
namespace mime {

// Text as RFC 2047 "Q" encoded words in UTF-8, each of whole characters and on
// a line of its own (" =?UTF-8?Q?...?=\n"), ready as a header's raw value. Q
// words, unlike base64 ones, still read right where a reader joins the
// payloads of neighbours.
std::string QuotedWords(const std::string& text);

// The raw value of a Content-Type or Content-Disposition header ("head", such
// as " attachment") with the UTF-8 parameter attribute=value in RFC 2231 form,
// split into numbered pieces when the line would pass 76 columns. GMime
// splits a long value at fixed byte counts and can cut a character in two,
// which readers that decode each piece reject; here every piece ends between
// characters.
std::string EncodedParameterHeader(const std::string& head, const std::string& attribute, const std::string& value);

// Sets the message's subject as one line (OneLine). GMime's encoding of a
// subject does not always read back as written: a word holding "=?" stays as
// it is (a reader may decode it, and the folding breaks it with an added
// blank), and its reader joins the payloads of neighbouring base64 words, so
// what follows a padded one is lost. Such a subject goes as QuotedWords.
void SetSubject(GMimeMessage* message, const std::string& subject);

} // namespace mime
