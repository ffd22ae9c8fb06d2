#include "links/UdpConnection.h"

int CUdpConnection::Send(const char* d, int l) { return CGenConnection::Send(d, l); }
int CUdpConnection::Receive(char* b, int c) { return CGenConnection::Receive(b, c); }
int CUdpConnection::SendReceive(const char* d, int l, char* b, int c) { return CGenConnection::SendReceive(d, l, b, c); }
void CUdpConnection::Report(int, int, ...) {}
int CUdpConnection::GetReceivedCount() { tagCONNREQ r; IsBusy(&r); return r.recvCapacity; }
bool CUdpConnection::GetLastSender(uint32_t&, uint16_t&) const { return false; }
int CUdpConnection::Execute(int code) { return CGenConnection::Execute(code); }
int CUdpConnection::DoOpen() { return -1; }
int CUdpConnection::DoClose() { return -1; }
int CUdpConnection::DoSend() { return -1; }
int CUdpConnection::DoReceive() { return -1; }
int CUdpConnection::DoSendReceive() { return -1; }
CUdpConnection::~CUdpConnection() { CloseOnDestroy(); }
