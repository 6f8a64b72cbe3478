#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

// What a reader sees of a message, parsed back with GMime.
struct ParsedAttachment {
    std::string fileName;
    std::string contentType;
    std::string charset; // the Content-Type's charset parameter as written, "" without one
    std::string encoding;
    std::string disposition;
    std::string bytes;
};

struct ParsedMessage {
    bool parsed = false;
    std::vector<std::pair<std::string, std::string>> to; // display name, address
    std::string from;
    std::string subject;
    std::string topType;
    std::string bodyType;
    std::string bodyCharset;
    std::string body;
    std::map<std::string, std::string> headers; // lower-case names
    std::vector<ParsedAttachment> attachments;

    std::string Header(const std::string& name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
    bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

std::string Lower(std::string text);

// Parses one raw message with GMime; parsed is false when it is no message.
ParsedMessage ParseMessage(const std::string& raw);
