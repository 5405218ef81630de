/*
 * Hands out menu mnemonics greedily in label order, so earlier labels choose first, and strips
 * them again for display.
 */
#include "lib/bridge/mnemonics.hpp"

#include <set>

namespace zent {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<std::string> with_mnemonics(const std::vector<std::string>& labels) {
    std::set<char> taken;
    std::vector<std::string> out;
    out.reserve(labels.size());
    for (const std::string& label : labels) {
        std::string marked;
        bool placed = false;
        for (char c : label) {
            if (c == '_') {
                marked += "__";
                continue;
            }
            // The insert comes last, so a label claims a character only while it has no mark yet.
            // After "Save" has taken s, "Sort_by" becomes "S_ort__by".
            if (!placed && is_ascii_alnum(c) && taken.insert(folded(c)).second) {
                marked += '_';
                placed = true;
            }
            marked += c;
        }
        out.push_back(std::move(marked));
    }
    return out;
}

std::string without_mnemonic(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    for (std::size_t i = 0; i < label.size(); ++i) {
        // Drops a mark and keeps what follows, so "S_ort__by" reads "Sort_by"; a lone underscore
        // at the end stays.
        if (label[i] == '_' && i + 1 < label.size()) ++i;
        out += label[i];
    }
    return out;
}

}  // namespace zent
