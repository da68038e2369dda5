// Programming page ("Programmierung"): the configuration and image file fields and the buttons
// of the operations (blank test, erase, program, verify, read-out, AUTO). It shows the file
// names and the read-out end of Ini and writes the file names back; the window runs the
// operations its buttons ask for.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "ui/Page.h"

class TProgPage : public TPage {
    Q_OBJECT
  public:
    TProgPage(const TDesign& design, QWidget* parent);

    // The configuration file name, the image file name and the read-out end of Ini.
    void Load() override;
    // Ini.Inifilename, Ini.Hexfilename and Ini.BinAdresse ("ab Adresse") from the fields; an
    // address field that holds no address leaves Ini.BinAdresse as it was.
    void Store() override;
    void SetOperationRunning(bool running) override;
    void Retranslate() override;

    QString ConfigFileText() const { return KonfigDateiEdit->text(); }
    void ShowConfigFile(const QString& path) { KonfigDateiEdit->setText(path); }
    QString ImageFileText() const { return HexDateiEdit->text(); }
    // Sets the image file field; a change of its text raises Changed, as the user's does.
    void SetImageFile(const QString& path) { HexDateiEdit->setText(path); }
    // "bis " and the last offset of the flash (Ini.FlashLen - 1) in eight hex digits.
    void ShowReadOutEnd();
    std::string ReadOutEndText() const { return AusleseBisEdit->text().toStdString(); }
    // The read-out end field turns red: its text holds no end.
    void MarkReadOutEndBad();
    // Why the image cannot be placed where "ab Adresse" says (for the status bar); the
    // field turns red then. Empty when it can, or when the image file is no binary file.
    std::string AddressProblem();

    QGroupBox* GroupBox3;
    QLineEdit* KonfigDateiEdit;
    QPushButton* KonfigLadeButton;
    QLabel* Label1;
    QLineEdit* HexDateiEdit;
    QPushButton* HexLadeButton;
    // "ab Adresse": where a binary image file begins on the chip (hexadecimal; "+" before it:
    // an offset from the flash start; empty: the flash start). Enabled for a binary file only.
    QLabel* AdresseLabel;
    QLineEdit* BinAdresseEdit;
    QPushButton* LeertestButton;
    QPushButton* EraseAllButton;
    QPushButton* ProgStartButton;
    QPushButton* VerifyButton;
    QPushButton* AusleseButton;
    QLineEdit* AusleseBisEdit;
    QPushButton* AutoButton;

  public slots:
    // A click into the read-out end field gives it its normal colour back.
    void AusleseBisEditClick();

  signals:
    void KonfigLadeClicked();
    void HexLadeClicked();
    void LeertestClicked();
    void EraseAllClicked();
    void ProgStartClicked();
    void VerifyClicked();
    void AusleseClicked();
    void AutoClicked();

  protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;

  private:
    // The address field enabled for a binary image file only.
    void UpdateAddressField();

    QString readOutShown;  // the read-out end ShowReadOutEnd wrote last
};
