#pragma once
// One packet template of the RV05 application (259 bytes: state, length, 128 positions of kind and
// value) and the cell edits of the templates dialog over it. Display never changes a byte: only an
// edit of a used template does.
#include <cstddef>
#include <cstdint>
#include <string>

class CRvTemplate
{
public:
    static constexpr size_t kSize = 259, kCount = 10, kTableSize = kSize * kCount;
    static constexpr int kPositions = 128;
    enum : int { StateUnused = 0, StateUsed = 1, StateFixed = 2 };
    enum : int { KindIgnore = 1, KindState = 2, KindFixed = 3 };
    // What a byte cell shows.
    enum : int { CellUnused, CellIgnore, CellState, CellFixed, CellInvalid };
    // Background colours of the cells (0x00BBGGRR).
    static constexpr uint32_t kUnusedColour = 0xA0A0A0, kIgnoreColour = 0xD2A091, kStateFullColour = 0x73AA3C,
                              kStateColour = 0x73803C, kFixedColour = 0x80D7FF, kSelectedColour = 0xFA0000,
                              kInvalidColour = 0x0000FF;

    static uint8_t* At(uint8_t* table, int row) { return table + size_t(row) * kSize; }
    static const uint8_t* At(const uint8_t* table, int row) { return table + size_t(row) * kSize; }

    static int State(const uint8_t* t) { return t[0]; }
    static int Length(const uint8_t* t) { return int16_t(t[1] | t[2] << 8); }
    // State 0 to 2 and length 0 to 128; anything else is shown but never edited.
    static bool IsValid(const uint8_t* t);
    static bool IsEditable(const uint8_t* t) { return IsValid(t) && State(t) == StateUsed; }
    // Position p (0 to 127): the cell's kind; value gets the position's byte.
    static int Cell(const uint8_t* t, int p, uint8_t* value = nullptr);
    static std::string CellText(const uint8_t* t, int p);
    static uint32_t CellColour(const uint8_t* t, int p);

    // The check box: 0 and 1 switch; a fixed or invalid template stays. True when it changed.
    // Every position becomes an ignored byte, as an unused template is drawn: a template ticked
    // again never brings back positions the user no longer saw (the length stays).
    static bool ToggleState(uint8_t* t);
    // The cell editor's text at position p; stateAllowed in the response list. True when applied.
    static bool ApplyText(uint8_t* t, int p, const std::string& text, bool stateAllowed);
    // A state byte's mask; true when p is a state byte of a used template.
    static bool SetMask(uint8_t* t, int p, uint8_t mask);
    // Whether the cell editor may take the character.
    static bool IsCellChar(char c);

private:
    static void SetPosition(uint8_t* t, int p, int kind, uint8_t value);
    static void SetLength(uint8_t* t, int length);
};
