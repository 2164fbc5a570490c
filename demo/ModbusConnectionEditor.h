// The connection settings dialog: every setting of a TModbusConnection on two pages, with the numbers
// checked before they are written back, and EditModbusConnection, the one way to show it.
#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Brevio {
class TModbusConnection;
}

namespace Corvane {

class TPageControl;
class TRadioGroup;

class TModbusConnectionEditForm : public QDialog {
    Q_OBJECT
public:
    explicit TModbusConnectionEditForm(QWidget* owner = nullptr);

    // Shows Connection's settings in the controls.
    void LoadFrom(const Brevio::TModbusConnection& connection);
    // Whether writing the controls to an active Connection needs it closed and opened again: one of the
    // settings an open connection refuses differs.
    bool NeedsReopen(const Brevio::TModbusConnection& connection) const;
    // Writes the controls to Connection, closing and reopening it when NeedsReopen says so. Runs after OK,
    // whose checks guarantee every number written is in its property's range.
    void WriteTo(Brevio::TModbusConnection& connection) const;

    // Handlers.
    void FormShow();
    void PageControl1Changing(bool& allowChange);
    void PageControl1Change();
    void BaudRateComboBoxClick();
    void FlowControlRadioGroupClick();
    void TransmissionModeRadioGroupClick();
    void ConnectionModeRadioGroupClick();
    void RTUDefaultsButtonClick();
    void ASCIIDefaultsButtonClick();
    void OKButtonClick();

    // Supporting routines.
    static void EnableEdit(QLineEdit& edit, bool enabled);
    void CheckSerialCommPage();
    void CheckTransactionMgmtPage();

    // Controls, named as their object names.
    TPageControl* PageControl1;
    QWidget* SerialCommTabSheet;
    QLabel* Label1;
    QComboBox* PortComboBox;
    QLabel* Label2;
    QComboBox* BaudRateComboBox;
    QLineEdit* CustomBaudRateEdit;
    QCheckBox* EchoCheckBox;
    TRadioGroup* DataBitsRadioGroup;
    TRadioGroup* ParitySchemeRadioGroup;
    TRadioGroup* StopBitsRadioGroup;
    TRadioGroup* FlowControlRadioGroup;
    QLabel* Label9;
    QLineEdit* RTSHoldDelayEdit;
    QGroupBox* EnabledLinesGroupBox;
    QCheckBox* DTREnabledCheckBox;
    QCheckBox* RTSEnabledCheckBox;
    QFrame* Bevel1;
    TRadioGroup* TransmissionModeRadioGroup;
    QLabel* Label3;
    QLineEdit* SilentIntervalEdit;
    QWidget* TransactionMgmtTabSheet;
    TRadioGroup* ConnectionModeRadioGroup;
    QLabel* Label4;
    QLineEdit* RefetchDelayEdit;
    QLabel* Label5;
    QLineEdit* SendTimeoutEdit;
    QLabel* Label6;
    QLineEdit* ReceiveTimeoutEdit;
    QLabel* Label7;
    QLineEdit* MaxRetriesEdit;
    QLabel* Label8;
    QLineEdit* TurnaroundDelayEdit;
    TRadioGroup* ThreadPriorityRadioGroup;
    QPushButton* RTUDefaultsButton;
    QPushButton* ASCIIDefaultsButton;
    QPushButton* OKButton;
    QPushButton* CancelButton;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CreateSerialCommPage();
    void CreateTransactionMgmtPage();
    void FillPortList();
    bool IsClientModeSelected() const;
};

// Shows the dialog for Connection with the window caption Caption. Returns true when the operator closed it
// with OK, after the values have been written back. Errors of the write-back or of reopening the connection
// are passed on after the dialog has been freed.
bool EditModbusConnection(Brevio::TModbusConnection& connection, const std::string& caption);

} // namespace Corvane
