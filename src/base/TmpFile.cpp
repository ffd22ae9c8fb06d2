/*
 * Ties one numbered temporary file to one holder, working through theTmpFiles and touching no file
 * while that is null.
 */
#include "base/TmpFile.h"

#include "base/TmpFileManager.h"

CTmpFile::CTmpFile(const char* prefix)
{
    if (theTmpFiles) m_number = theTmpFiles->CreateTmpFile(prefix);
}

CTmpFile& CTmpFile::operator=(CTmpFile&& o) noexcept
{
    if (this != &o) {
        Reset();
        // o is left with -1, so its destructor deletes nothing.
        m_number = o.Release();
    }
    return *this;
}

const char* CTmpFile::PathOf(int number)
{
    const char* p = number >= 0 && theTmpFiles ? theTmpFiles->GetName(number) : nullptr;
    return p ? p : "";
}

int CTmpFile::Release()
{
    const int n = m_number;
    m_number = -1;
    return n;
}

void CTmpFile::Reset()
{
    if (m_number >= 0 && theTmpFiles) theTmpFiles->Delete(m_number);
    m_number = -1;
}
