#pragma once
// The plan of a dry run: what an upgrade would do to the adapter, gathered while the engine runs the
// script with every writing step held back. The run connects and reads as a real one does; each
// step that would change the adapter (a put, a folder, a shell command that is no read, a BIOS or
// firmware load, a setting) asks the plan instead, which logs a "Would ..." line and keeps it. At
// the end the plan is logged per part: the files that would be sent and those kept, chip.ini, the
// BIOS and the steps. Without a plan (a real run) nothing of this is used.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class CUpgPlan
{
public:
    // The first line of the plan, and the mark of each planned file (the tests and scripts read them).
    static constexpr const char* kHeading = "Dry run: nothing was changed on the adapter. The plan:";
    static constexpr const char* kSendMark = "  send ";
    static constexpr const char* kOfferMark = "  offer ";

    // A part the script copies: the files go into folder.
    void BeginPart(const std::string& part, const std::string& folder);
    // A file of the part that would be sent.
    void Send(const std::string& remote, uint64_t size);
    // A file the adapter decides on by itself (the KX12): it is offered, and kept or taken.
    void Offer(const std::string& remote, uint64_t size);
    // The part is on the adapter already (its checksum is the archive's): its files are kept.
    void PartInDate(const std::string& part, int files);
    // A writing step that is held back: "Would <what>" logged now, listed with the steps.
    void Step(const std::string& what);
    // A folder that would be made; false when it is planned already (the script's mkdir and the
    // part's copy name one folder in two spellings: "a:\app" and "a:/app/").
    bool MakeFolder(const std::string& folder);
    bool FolderPlanned(const std::string& folder) const;
    // chip.ini and the BIOS: what would be done to them ("" when the script never reached them).
    void ChipIni(const std::string& what) { m_chipIni = what; }
    void Bios(const std::string& what) { m_bios = what; }

    // Whether a shell command only reads (so a dry run sends it): a login answer, ESC, a line end, the
    // console's focus key, or a command that shows (ver, dir, type, mem, help). Anything else
    // could change the adapter.
    static bool IsShellRead(const char* command);

    // The plan as the lines logged at the end.
    std::vector<std::string> Lines() const;
    // Logs Lines().
    void Log() const;

private:
    struct tagPart
    {
        std::string name, folder;
        bool inDate = false;
        int keptFiles = 0;
        std::vector<std::string> send;   // "remote (n bytes)"
        std::vector<std::string> offer;
    };
    tagPart& Current();

    std::vector<tagPart> m_parts;
    std::vector<std::string> m_steps;
    std::set<std::string> m_folders;  // as FolderKey spells them
    std::string m_chipIni, m_bios;
};
