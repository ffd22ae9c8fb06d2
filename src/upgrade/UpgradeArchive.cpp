#include "upgrade/UpgradeArchive.h"

#include "archive/rar5/Rar5Crypto.h"
#include "archive/rar5/Rar5MemberView.h"

CUpgradeArchive::~CUpgradeArchive() { rar5::Wipe(m_key, sizeof m_key); }

int CUpgradeArchive::Open(const std::string& archivePath, std::string& errText)
{
    if (!BuildArchiveKey(m_key)) {
        errText = "The archive key setting is not valid";
        return -1;
    }
    if (m_reader.Open(archivePath) != kRar5Ok) {
        errText = m_reader.GetLastError();
        return -1;
    }
    // Every byte of every member is checked before anything of the archive is used, as when all
    // members were extracted first.
    const int count = static_cast<int>(m_reader.GetEntries().size());
    for (int i = 0; i < count; ++i) {
        if (m_reader.TestMember(i, m_key) != kRar5Ok) {
            errText = m_reader.GetLastError();
            m_reader.Close();
            return -1;
        }
    }
    return 0;
}

int CUpgradeArchive::ExtractVersionIni(const std::string& destFile, std::string& errText)
{
    if (m_reader.ExtractToFile("version.ini", destFile, m_key) == kRar5Ok) return 0;
    errText = m_reader.GetLastError();
    return -1;
}

int CUpgradeArchive::Index(const std::string& name) const
{
    // Exactly the name, as the file of that name among the extracted members was found before.
    const auto& entries = m_reader.GetEntries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].isDir && entries[i].name == name) return static_cast<int>(i);
    return -1;
}

std::unique_ptr<CReadView> CUpgradeArchive::View(const std::string& name, std::string& errText)
{
    const int index = Index(name);
    if (index < 0) {
        errText = "No file " + name.substr(0, 50) + " in archive";
        return nullptr;
    }
    std::unique_ptr<CRar5MemberView> view;
    if (m_reader.OpenView(index, m_key, view) != kRar5Ok) {
        errText = m_reader.GetLastError();
        return nullptr;
    }
    return view;
}
