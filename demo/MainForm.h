// Corvane's main window: connect and disconnect, read one holding register and write one of server 1, and
// open the connection settings; one status line for each of the two operations.
#pragma once

#include "Types.h"

#include <QWidget>

#include <memory>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Brevio {
class TComponent;
class TModbusClient;
class TModbusConnection;
struct TTransactionInfo;
} // namespace Brevio

namespace Corvane {

class TActionList;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // The status text of a finished transaction that did not end normally.
    QString TransactionInfoToStr(const Brevio::TTransactionInfo& info) const;

    // Controls, named as their object names.
    QWidget* Panel1;
    QPushButton* SettingsButton;
    QPushButton* ConnectButton;
    QPushButton* DisconnectButton;
    QGroupBox* GroupBox1;
    QLabel* ReadAddressLabel;
    QLineEdit* ReadAddressEdit;
    QPushButton* ReadButton;
    QLabel* ReadStatusLabel;
    QLineEdit* ReadStatusEdit;
    QGroupBox* GroupBox2;
    QLabel* WriteAddressLabel;
    QLineEdit* WriteAddressEdit;
    QLabel* WriteValueLabel;
    QLineEdit* WriteValueEdit;
    QPushButton* WriteButton;
    QLabel* WriteStatusLabel;
    QLineEdit* WriteStatusEdit;

    // The components, restored from the window's stored description and owned by its root component.
    Brevio::TModbusConnection* ModbusConnection1;
    Brevio::TModbusClient* ModbusClient1;

    TActionList* ActionList1;
    QAction* ConnectionSettingsAction;
    QAction* ConnectionOpenAction;
    QAction* ConnectionCloseAction;
    QAction* RegisterReadAction;
    QAction* RegisterWriteAction;

private:
    void CreateControls();
    void CreateComponents();
    void CreateActions();

    void ConnectionSettingsActionExecute();
    void ConnectionSettingsActionUpdate();
    void ConnectionOpenActionExecute();
    void ConnectionOpenActionUpdate();
    void ConnectionCloseActionExecute();
    void ConnectionCloseActionUpdate();
    void RegisterReadActionExecute();
    void RegisterReadActionUpdate();
    void RegisterWriteActionExecute();
    void RegisterWriteActionUpdate();
    void ModbusClient1HoldingRegistersRead(Brevio::TComponent* sender, const Brevio::TTransactionInfo& info,
                                           Brevio::Word startReg, Brevio::Word regCount,
                                           const Brevio::TRegValues& regValues);
    void ModbusClient1SingleRegisterWrite(Brevio::TComponent* sender, const Brevio::TTransactionInfo& info,
                                          Brevio::Word regAddr, Brevio::Word regValue);

    // Read and Write may queue a request only while nothing waits in the connection's queue.
    bool CanQueueRequest() const;

    std::unique_ptr<Brevio::TComponent> FComponents;
};

} // namespace Corvane
