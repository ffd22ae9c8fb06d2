#include "links/FtpConnection.h"

struct CFtpConnection::CurlState {};
CFtpConnection::CFtpConnection() {}
CFtpConnection::~CFtpConnection() { CloseOnDestroy(); }
void CFtpConnection::SetLogin(const char*, const char*) {}
int CFtpConnection::Put(const char*, const char*) { return -1; }
int CFtpConnection::Get(const char*, const char*) { return -1; }
int CFtpConnection::MakeDir(const char*) { return -1; }
int CFtpConnection::ChangeDir(const char*) { return -1; }
bool CFtpConnection::IsConnected() { return m_connected.load(); }
void CFtpConnection::Report(int, int, ...) {}
const char* CFtpConnection::GetErrorText() { return m_szErrorText; }
int CFtpConnection::Execute(int code) { return CGenConnection::Execute(code); }
int CFtpConnection::DoOpen() { return -1; }
int CFtpConnection::DoClose() { return -1; }
int CFtpConnection::DoSend() { return -1; }
int CFtpConnection::DoReceive() { return -1; }
int CFtpConnection::DoMakeDir() { return -1; }
int CFtpConnection::DoChangeDir() { return -1; }
