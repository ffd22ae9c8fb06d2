#pragma once
// One temporary file of the program's manager (theTmpFiles), held by its number and deleted when
// the holder goes out of scope, so that no early return can leave it behind. Release hands the
// number to an owner that keeps it longer.
class CTmpFile
{
public:
    CTmpFile() = default;
    // A fresh name from the first three characters of prefix; not Valid when there is no manager
    // or it had none to give.
    explicit CTmpFile(const char* prefix);
    ~CTmpFile() { Reset(); }
    CTmpFile(CTmpFile&& o) noexcept : m_number(o.Release()) {}
    CTmpFile& operator=(CTmpFile&& o) noexcept;
    CTmpFile(const CTmpFile&) = delete;
    CTmpFile& operator=(const CTmpFile&) = delete;

    bool Valid() const { return m_number >= 0; }
    int Number() const { return m_number; }
    // The path; "" when not Valid (never a null pointer).
    const char* Path() const { return PathOf(m_number); }
    // The same for a number held elsewhere.
    static const char* PathOf(int number);
    // The number, no longer deleted by this holder (-1 when it held none).
    int Release();
    // Deletes the file now.
    void Reset();

private:
    int m_number = -1;
};
