#pragma once
// The push buttons of the program's dialogs: named by their control id, never a default by focus
// (Enter goes to the one button made the default), and the usual OK/Cancel row.
#include <QString>

class QDialog;
class QHBoxLayout;
class QPushButton;
class QWidget;

// A button whose objectName is id; it does not become the default when it has the focus.
QPushButton* MakeButton(QWidget* parent, const QString& text, const char* id);
// OK (the default, accepts) and Cancel (rejects) on the right of a row, with the platform's ids
// "1" and "2". ok, when given, receives the OK button.
QHBoxLayout* MakeOkCancelRow(QDialog* dlg, QPushButton** ok = nullptr);
