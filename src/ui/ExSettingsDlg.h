#pragma once
// "Upgrade settings": the options with which an adapter is upgraded (BIOS, a saved configuration,
// the KX12 target disc), shown over the one parameter-text logic of CUpgradeParamSettings. Its
// "&Save from:" takes an adapter's chip.ini into an enciphered configuration file on a worker,
// while the dialog stays usable and shows the step in its status text.
#include "frontend/UpgradeParamSettings.h"

#include <QDialog>
#include <atomic>
#include <thread>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CExSettingsDlg : public QDialog, public IUpgradeSettings
{
    Q_OBJECT
public:
    static constexpr int kHelpContext = 17;
    static constexpr int kIncorrectFormatResId = 174;
    static constexpr const char* kDefaultFileName = "adapter.cfg";
    // control ids
    static constexpr const char* kUpgradeBiosId = "1102";
    static constexpr const char* kUseConfigId = "1103";
    static constexpr const char* kSaveFromId = "1104";
    static constexpr const char* kSourcesId = "1105";
    static constexpr const char* kStatusId = "1106";
    static constexpr const char* kConfigPathId = "1107";
    static constexpr const char* kBrowseId = "1108";
    static constexpr const char* kTargetDiscId = "1109";
    static constexpr const char* kKx16GroupId = "1110";
    static constexpr const char* kKx12GroupId = "1111";
    static constexpr const char* kConfigGroupId = "1112";
    static constexpr const char* kOkId = "1";
    static constexpr const char* kCancelId = "2";
    static constexpr const char* kHelpId = "9";

    explicit CExSettingsDlg(QWidget* parent = nullptr);
    ~CExSettingsDlg() override;

    // IUpgradeSettings
    void SetTitle(const std::string& title) override { m_params.SetTitle(title); }
    void SetAdapterKind(int kind) override { m_params.SetAdapterKind(kind); }
    void AddSaveSource(const std::string& address) override { m_params.AddSaveSource(address); }
    void SetBiosOptions(bool upgradeBios, bool biosAllowed) override { m_params.SetBiosOptions(upgradeBios, biosAllowed); }
    bool GetUpgradeBios() const override { return m_params.GetUpgradeBios(); }
    bool GetBiosAllowed() const override { return m_params.GetBiosAllowed(); }
    void ParseParameters(const std::string& text) override { m_params.ParseParameters(text); }
    std::string BuildParameters() const override { return m_params.BuildParameters(); }
    // Prepare, then modal: true on OK.
    bool Run() override;

    // The dialog's start: title, the groups enabled by kind, the save sources, the fields shown.
    void Prepare();
    const CUpgradeParamSettings& Params() const { return m_params; }

    void OnBrowse();
    // Asks for the file to write, then StartSave with the selected source.
    void OnSaveFrom();
    // The fetch on a worker; false when one is running or the address or path is empty.
    bool StartSave(const QString& address, const QString& path);
    bool IsSaving() const { return m_saving; }
    void OnHelp();

public slots:
    void accept() override;
    void reject() override;

signals:
    void SaveFinished(int result);

private:
    void ShowFields();
    void TakeFields();
    void OnSaveDone(int result, const QString& path, const QString& address);
    void SetSavingLocked(bool locked);
    // The status beside the sources, whole in its tip.
    void SetStatus(const QString& text);

    CUpgradeParamSettings m_params;
    std::thread m_worker;
    std::atomic<bool> m_saving{false};

    QGroupBox* m_kx16Group;
    QGroupBox* m_kx12Group;
    QCheckBox* m_upgradeBios;
    QCheckBox* m_useConfig;
    QPushButton* m_saveFrom;
    QComboBox* m_sources;
    QLabel* m_status;
    QLineEdit* m_configPath;
    QPushButton* m_browse;
    QComboBox* m_targetDisc;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};
