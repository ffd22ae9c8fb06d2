#include "links/TelConnection.h"

#include "app/Settings.h"

CTelConnection::CTelConnection()
{
    m_nPort = CSettings::TelnetPort() > 0 ? CSettings::TelnetPort() : 23;
    m_nTimeout = 10;
}
void CTelConnection::SetLogin(const char*, const char*) {}
int CTelConnection::SendCommand(const char*) { return -1; }
int CTelConnection::SendCommandExpect(const char*, const char*) { return -1; }
void CTelConnection::Report(int, int, ...) {}
int CTelConnection::GetReceivedLength() { return 0; }
int CTelConnection::Execute(int code) { return CGenConnection::Execute(code); }
int CTelConnection::DoOpen() { return -1; }
int CTelConnection::DoClose() { return -1; }
int CTelConnection::DoSend() { return -1; }
int CTelConnection::DoReceive() { return -1; }
int CTelConnection::DoSendReceive() { return -1; }
CTelConnection::~CTelConnection() { CloseOnDestroy(); }
