#pragma once
// Turns a command of the upgrade script into the bytes sent to the adapter's shell and the text
// shown in the log, and keeps the list of answers the caller expects.
#include <memory>

class CTelControl
{
public:
    static constexpr int kMaxExpected = 5;
    static constexpr int kExpectedSize = 30;  // at most 29 characters each
    static constexpr int kCommandSize = 50;   // prepared bytes, at most 49
    static constexpr int kDisplaySize = 48;   // display text, at most 47 characters

    CTelControl();
    virtual ~CTelControl();

    // Fills the command bytes and the display text: "esc" (up to 4 characters) is byte 27 shown as
    // "ESC"; "$login" becomes the user name, "$passwd" the password (shown as one "*" per character);
    // a backslash followed by "n" becomes CR LF (shown as "\r\n"); "{" and "}" are dropped and make
    // the command secret (shown as "-> " and one "*" per character of the command given).
    // Answers 0, or -1 when the prepared bytes or the display text would not fit: the command is then
    // refused (bytes and text stay empty), never cut.
    int PrepareCommand(const char* command, const char* user, const char* password);
    // Splits the list at each "|" into at most 5 entries, each cut to 29 characters, in lower case.
    void SetExpected(const char* list);
    // 1 when an entry contains "null" or `received` contains an entry (tried in order); else 0,
    // always 0 with no entries. `received` is compared as given (the link turns it to lower case).
    int MatchResponse(const char* received) const;
    // Whether the prepared command contains the text "null".
    bool IsNullCommand() const;
    // Whether the command held "{" or "}" (its text is shown masked).
    bool IsSecret() const { return m_bSecret; }

    const char* GetCommandBytes() const { return m_szCommand; }
    int GetCommandLength() const;
    const char* GetDisplayText() const { return m_szDisplay; }
    int GetExpectedCount() const { return m_nExpected; }
    const char* GetExpected(int i) const;
    // 0, or -1 when the answer buffers could not be allocated.
    int GetAllocResult() const { return m_nAllocResult; }

private:
    std::unique_ptr<char[]> m_expected[kMaxExpected];
    char m_szCommand[kCommandSize] = {};
    char m_szDisplay[kDisplaySize] = {};
    int m_nCommandLength = 0;
    bool m_bSecret = false;
    int m_nExpected = 0;
    int m_nAllocResult = 0;
};
