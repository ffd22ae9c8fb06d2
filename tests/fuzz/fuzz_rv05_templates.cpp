// The packet templates of the RV05 application over arbitrary table bytes and cell edits: showing
// a table never changes a byte; an edit changes only its own template, only a used one that is
// valid, and leaves it valid; a refused edit changes nothing.
#include "rv05/RvTemplate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> table(CRvTemplate::kTableSize, 0);
    const size_t n = size < table.size() ? size : table.size();
    if (n) std::memcpy(table.data(), data, n);
    const std::vector<uint8_t> before = table;

    for (int row = 0; row < int(CRvTemplate::kCount); ++row) {
        const uint8_t* t = CRvTemplate::At(table.data(), row);
        for (int p = 0; p < CRvTemplate::kPositions; ++p) {
            uint8_t value = 0;
            const int cell = CRvTemplate::Cell(t, p, &value);
            if (cell < CRvTemplate::CellUnused || cell > CRvTemplate::CellInvalid) std::abort();
            if (CRvTemplate::CellText(t, p).size() > 8) std::abort();
            CRvTemplate::CellColour(t, p);
        }
    }
    if (table != before) std::abort();

    // Edits: row, position, what, then up to two characters of text.
    for (size_t i = n; i + 4 < size; i += 5) {
        const int row = data[i] % int(CRvTemplate::kCount);
        const int p = data[i + 1] % (CRvTemplate::kPositions + 2) - 1;
        const std::vector<uint8_t> was = table;
        uint8_t* t = CRvTemplate::At(table.data(), row);
        const bool editable = CRvTemplate::IsEditable(t);
        const bool valid = CRvTemplate::IsValid(t);
        const int state = CRvTemplate::State(t);
        bool changed = false;
        switch (data[i + 2] % 3) {
        case 0: changed = CRvTemplate::ToggleState(t); break;
        case 1: {
            std::string text;
            for (size_t k = 3; k < 5; ++k)
                if (data[i + k]) text.push_back(char(data[i + k]));
            changed = CRvTemplate::ApplyText(t, p, text, data[i + 2] & 0x80);
            break;
        }
        default: changed = CRvTemplate::SetMask(t, p, data[i + 3]); break;
        }
        for (int other = 0; other < int(CRvTemplate::kCount); ++other)
            if (other != row && std::memcmp(CRvTemplate::At(table.data(), other), CRvTemplate::At(was.data(), other),
                                            CRvTemplate::kSize) != 0)
                std::abort();
        if (!changed && table != was) std::abort();
        if (changed) {
            const bool toggle = data[i + 2] % 3 == 0;
            if (toggle ? (!valid || state == CRvTemplate::StateFixed) : !editable) std::abort();
            if (!CRvTemplate::IsValid(t)) std::abort();
        }
    }
    return 0;
}
