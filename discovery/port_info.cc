/*
 * Fills a printer record for one of two connection kinds and appends finished records to the list
 * that owns them.
 */
#include "discovery/port_info.h"

CPortInfo::CPortInfo(std::string strLongModelName, std::uint32_t dwIPAddress, std::string strNickName)
    : m_nPortKind(0),
      m_strLongModelName(std::move(strLongModelName)),
      m_strNickName(std::move(strNickName)),
      m_dwIPAddress(dwIPAddress)
{
}

CPortInfo::CPortInfo(std::string strLongModelName, std::string strUSBPortName, std::string strNickName)
    : m_nPortKind(1),
      m_strLongModelName(std::move(strLongModelName)),
      m_strNickName(std::move(strNickName)),
      m_strUSBPortName(std::move(strUSBPortName)),
      m_dwIPAddress(0)
{
}

std::size_t CPortInfoList::Add(std::unique_ptr<CPortInfo> pInfo)
{
    m_records.push_back(std::move(pInfo));
    // Taken after the push, so the first record added gets index 0.
    return m_records.size() - 1;
}
