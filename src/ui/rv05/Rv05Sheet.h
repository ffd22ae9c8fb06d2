#pragma once
// The RV05 property sheet ("RV05 properties") as the main window's found list opens it for one
// converter: it logs in and reads the converter before it shows its pages. Answers 1 when the
// sheet changed the converter's settings (the record's changed flag), 0 when not, -1 when it could
// not be shown.
class CRv05FoundInfo;
class QWidget;

int OpenRv05Properties(QWidget* parent, CRv05FoundInfo& record);
