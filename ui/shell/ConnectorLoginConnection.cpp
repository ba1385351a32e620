/*
 * Wraps an OmbrixConnector built from the settings, and supplies a factory that makes a new one on
 * each call.
 */
#include "ConnectorLoginConnection.h"

ConnectorLoginConnection::ConnectorLoginConnection(const RecordList& settings)
    : m_connector(settings, true, "Ravev Avazavaro")
{
}

LoginConnectionFactory ConnectorLoginConnection::factory()
{
    return [](const RecordList& settings) -> std::unique_ptr<LoginConnection> {
        return std::make_unique<ConnectorLoginConnection>(settings);
    };
}
