#include "virtual-tag/layout.hpp"

namespace vtag {

Layout layoutOf(TagType type) {
    switch (type) {
        case TagType::Ntag215: return {135, 130, {0xE1, 0x10, 0x3E, 0x00}};
        case TagType::Ntag216: return {231, 226, {0xE1, 0x10, 0x6D, 0x00}};
        case TagType::Classic1k:
        case TagType::Classic4k: return {0, 0, {}};
        case TagType::Ntag213: break;
    }
    return {45, 40, {0xE1, 0x10, 0x12, 0x00}};
}

std::optional<TagType> parseTagType(std::string_view name) {
    if (name == "ntag213") return TagType::Ntag213;
    if (name == "ntag215") return TagType::Ntag215;
    if (name == "ntag216") return TagType::Ntag216;
    if (name == "classic-1k") return TagType::Classic1k;
    if (name == "classic-4k") return TagType::Classic4k;
    return std::nullopt;
}

std::string_view tagTypeName(TagType type) {
    switch (type) {
        case TagType::Ntag215: return "ntag215";
        case TagType::Ntag216: return "ntag216";
        case TagType::Classic1k: return "classic-1k";
        case TagType::Classic4k: return "classic-4k";
        case TagType::Ntag213: break;
    }
    return "ntag213";
}

}  // namespace vtag

namespace vtag {

std::optional<ReaderBehaviour> parseReaderBehaviour(std::string_view name) {
    if (name == "standard") return ReaderBehaviour::Standard;
    if (name == "one-page") return ReaderBehaviour::OnePagePerRead;
    if (name == "le-04") return ReaderBehaviour::PageLengthOnly;
    return std::nullopt;
}

std::string_view readerBehaviourName(ReaderBehaviour behaviour) {
    switch (behaviour) {
        case ReaderBehaviour::OnePagePerRead: return "one-page";
        case ReaderBehaviour::PageLengthOnly: return "le-04";
        case ReaderBehaviour::Standard: break;
    }
    return "standard";
}

}  // namespace vtag
