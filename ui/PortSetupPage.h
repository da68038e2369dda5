// Hardware setup page ("Hardware Setup"): the serial port, the programming baud rate, which
// lines drive reset and boot mode, buttons that set those lines by hand, and the language of
// the window ("Sprache"). It fills its controls from Ini and writes the port, baud and line
// settings back; the window reopens the port (HWChanged) when the page says the user changed
// one, and switches the language when the page says the user picked one.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "port/Lang.h"
#include "port/PortDiscovery.h"
#include "ui/GpioGroup.h"
#include "ui/Page.h"
#include "ui/RadioGroup.h"

class TPortSetupPage : public TPage {
    Q_OBJECT
  public:
    TPortSetupPage(const TDesign& design, QWidget* parent);

    // Port box, baud rate and line options as Ini holds them; the port list from discovery.
    void Load() override;
    // Ini.ComNum and Ini.ComPath from the port box, Ini.BaudNum, Ini.ResetNum, Ini.BootNum,
    // Ini.ResetLine and Ini.BootLine.
    void Store() override;
    void SetOperationRunning(bool running) override;
    void Retranslate() override;
    // The language choice shows `lang` (the one in effect); raises no signal.
    void ShowLanguage(TLang lang);

    // Shows the programming baud rate of Ini.
    void LoadBaud();
    // Shows the port of Ini: its typed path, else "COM " and its number.
    void LoadPort();
    // Shows the line options of Ini. A reset index past the last item selects the last; a
    // boot-mode value outside the items (the default 5) checks none, and the group's tooltip
    // says that no line drives BOOT0: that is what the line functions do with it.
    void LoadLines();

    // The items the reset and boot-mode groups show; for a boot-mode value outside the items,
    // the item an index would select (past the last: the last), so that start-up decides on
    // it as before.
    int ResetShown() const { return ChipresetRadio->ItemIndex(); }
    int BootShown() const;
    // What the port box shows.
    QString PortText() const;
    // Puts `text` back into the port box (after the list was rebuilt).
    void SetPortText(const QString& text);
    // Rebuilds the port list. With `probe` (COM's scannen): the numbers 1 to 99 that `probe`
    // opens, ascending; returns the highest of them (-1 when none). Without: the present
    // devices first, by number, with device and adapter, each followed by its by-id name;
    // then the by-id names of devices not listed, the device paths typed before (this run and
    // the configuration's), and behind "alle" every other number up to 99, else only the
    // number the box names when no device has it. Returns -1. A by-id name or path picked
    // from the list opens by that path, as when typed.
    int ListPorts(const std::function<bool(int)>& probe = {});
    bool ScanPorts() const { return CbCOMScan->isChecked(); }
    // The tooltip of the port box names the device behind `port` and its adapter.
    void ShowPortHint(int port, const std::string& device);

    // The serial devices present and udev's by-id names (tests hand in fixed lists).
    std::function<std::vector<TPortInfo>()> PresentPorts = [] { return PresentSerialPorts(); };
    std::function<std::vector<TByIdLink>()> ByIdLinks = [] { return SerialByIdLinks(); };

    QGroupBox* PortBox;
    QComboBox* PortComboBox;
    QPushButton* ComAktuButton;
    QCheckBox* CbCOMScan;
    // "alle": the port list also holds the numbers without a device.
    QCheckBox* CbAllePorts;
    QComboBox* BaudrateBox;
    TRadioGroup* ChipresetRadio;
    TRadioGroup* BootmodeRadio;
    QGroupBox* GroupBox1;
    QPushButton* Reset_ein_Button;
    QPushButton* Reset_aus_Button;
    QGroupBox* GroupBox2;
    QPushButton* Bootlader_Button;
    QPushButton* Normal_Button;
    // "Sprache": Deutsch or English, each named in its own language.
    QGroupBox* LangBox;
    QComboBox* LangCombo;
    // GPIO lines in place of the reset and boot choices.
    TGpioGroup* GpioGroup;

  signals:
    void RefreshClicked();  // "aktualisieren"
    void ResetOnClicked();  // "Reset ein"
    void ResetOffClicked();
    void BootloaderClicked();  // "zum Bootlader"
    void NormalClicked();
    // The user picked a language in "Sprache".
    void LanguagePicked(TLang lang);

  private:
    // The boot-mode group's tooltip, with the note for a value outside its items.
    void ShowBootHint();
    // A device path the port box took: kept for the list, and listed now if it is not.
    void RememberPath(const QString& path);
    // Adds a list item that stands for a device path (at `row`; -1: at the end).
    void AddPathItem(const QString& path, int row = -1);
    // The port the box's text stands for: a list item's number (and device where the table
    // has no number for it), a typed device path, else the digits of the text.
    void PortOfText(const QString& text, int32_t& number, std::string& path) const;

    // A boot-mode value outside the items, kept until the user picks one.
    std::optional<int32_t> bootUnlisted;
    // Device paths the port box took, oldest first.
    QStringList typedPaths;
    // What the port box's tooltip names (ShowPortHint), for a change of language.
    int hintPort = 0;
    std::string hintDevice;
};
