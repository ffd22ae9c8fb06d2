#pragma once
// Enciphered configuration files: magic header, random salt and nonce, AES-256-GCM data and tag.
// The key is derived from the archive key table and the salt; header fields are authenticated.
// Files are handled one buffer at a time.
#include <string>

class CTPackCipher
{
public:
    static constexpr char kMagic[8] = {'D', 'R', 'V', 'C', 'F', 'G', '\x1a', '\x01'};

    explicit CTPackCipher(std::string keyTable) : m_table(std::move(keyTable)) {}
    ~CTPackCipher();
    CTPackCipher(const CTPackCipher&) = delete;
    CTPackCipher& operator=(const CTPackCipher&) = delete;

    // Each answers true on success. The destination is replaced only when the whole file was done
    // (and, when deciphering, its tag checked).
    bool Encrypt(const std::string& destination, const std::string& source);
    bool Decrypt(const std::string& destination, const std::string& source);
    // Deciphers without writing: true exactly when Decrypt would succeed.
    bool Check(const std::string& path);
    const std::string& GetLastError() const { return m_error; }

private:
    bool Fail(const std::string& text);
    bool Run(const std::string& source, int outFd);

    std::string m_table;
    std::string m_error;
};
