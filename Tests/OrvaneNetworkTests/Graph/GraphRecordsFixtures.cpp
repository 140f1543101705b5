#include <QByteArray>
#include <QString>
#include <QTest>

// The answers the record tests read, kept apart from the test class.

void addDecodingRows()
{
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("reads");
                const QByteArray folder = "{\"id\":\"f\",\"displayName\":\"Inbox\",\"childFolderCount\":0,"
                                  "\"unreadItemCount\":1,\"totalItemCount\":2";
        QTest::newRow("folder, all required") << "folder" << folder + "}" << true;
        QTest::newRow("folder, parent null") << "folder" << folder + R"(,"parentFolderId":null)" + "}" << true;
        QTest::newRow("folder, unknown members ignored") << "folder" << folder + R"(,"isHidden":false,"@odata.etag":"x")" + "}" << true;
        QTest::newRow("folder, count missing") << "folder" << QByteArray(R"({"id":"f","displayName":"x","unreadItemCount":1,"totalItemCount":2})") << false;
        QTest::newRow("folder, count null") << "folder" << QByteArray(R"({"id":"f","displayName":"x","childFolderCount":null,"unreadItemCount":1,"totalItemCount":2})") << false;
        QTest::newRow("folder, count not integral") << "folder" << QByteArray(R"({"id":"f","displayName":"x","childFolderCount":1.5,"unreadItemCount":1,"totalItemCount":2})") << false;
        QTest::newRow("folder, count as text") << "folder" << QByteArray(R"({"id":"f","displayName":"x","childFolderCount":"1","unreadItemCount":1,"totalItemCount":2})") << false;
        QTest::newRow("folder, id a number") << "folder" << QByteArray(R"({"id":7,"displayName":"x","childFolderCount":1,"unreadItemCount":1,"totalItemCount":2})") << false;
        QTest::newRow("folder, parent of wrong kind") << "folder" << folder + R"(,"parentFolderId":3)" + "}" << false;
        QTest::newRow("folder page, empty") << "folders" << QByteArray(R"({"value":[]})") << true;
        QTest::newRow("folder page, no value") << "folders" << QByteArray(R"({"@odata.nextLink":"https:\/\/x/v1.0"})") << false;
        QTest::newRow("folder page, value null") << "folders" << QByteArray(R"({"value":null})") << false;
        QTest::newRow("folder page, one bad folder") << "folders" << QByteArray("{\"value\":[") + folder + "}," + R"({"id":"g","displayName":"x","unreadItemCount":1,"totalItemCount":2})" + "]}" << false;
        QTest::newRow("folder page, not an object") << "folders" << QByteArray(R"([1,2])") << false;
        QTest::newRow("folder page, not JSON") << "folders" << QByteArray("<html>") << false;
        QTest::newRow("message, removed only") << "message" << QByteArray(R"({"id":"m","@removed":{"reason":"deleted"}})") << true;
        QTest::newRow("message, isRead null") << "message" << QByteArray(R"({"id":"m","isRead":null})") << true;
        QTest::newRow("message, isRead as text") << "message" << QByteArray(R"({"id":"m","isRead":"true"})") << false;
        QTest::newRow("message, no id") << "message" << QByteArray(R"({"subject":"s"})") << false;
        QTest::newRow("message, date with ms") << "message" << QByteArray(R"({"id":"m","receivedDateTime":"2024-03-01T10:00:00.123Z"})") << true;
        QTest::newRow("message, unreadable date") << "message" << QByteArray(R"({"id":"m","receivedDateTime":"yesterday"})") << false;
        QTest::newRow("message, header without value") << "message" << QByteArray(R"({"id":"m","internetMessageHeaders":[{"name":"X"}]})") << false;
        QTest::newRow("message, category a number") << "message" << QByteArray(R"({"id":"m","categories":["a",1]})") << false;
        QTest::newRow("message, attachment size not integral") << "message" << QByteArray(R"({"id":"m","attachments":[{"id":"a","size":1.25}]})") << false;
        QTest::newRow("message page, one bad message") << "messages" << QByteArray(R"({"value":[{"id":"a"},{"id":"b","isRead":1}]})") << false;
        QTest::newRow("message page with a next link") << "messages" << QByteArray(R"({"value":[{"id":"a"}],"@odata.nextLink":"https:\/\/x"})") << true;
        QTest::newRow("id page, next link a number") << "ids" << QByteArray(R"({"value":[{"id":"a"}],"@odata.nextLink":5})") << false;
        QTest::newRow("delta page") << "delta" << QByteArray(R"({"value":[],"@odata.deltaLink":"https:\/\/x"})") << true;
        QTest::newRow("subscription without client state") << "subscription" << QByteArray(R"({"id":"s","expirationDateTime":"2024-01-01T00:00:00Z"})") << true;
        QTest::newRow("subscription without expiry") << "subscription" << QByteArray(R"({"id":"s"})") << false;
}

QByteArray removedMessageJson()
{
    return R"({"id":"m","@removed":{"reason":"deleted"},"categories":[]})";
}

QByteArray messageJson()
{
    return R"({"id":"m","isRead":null,"body":{"contentType":"html"},"receivedDateTime":"2024-03-01T10:00:00Z","from":{"emailAddress":{"name":"A","address":"a@example.com"}},"attachments":[{"id":"a","size":12,"@odata.type":"#microsoft.graph.fileAttachment"}]})";
}

QByteArray folderPageJson()
{
    return R"({"value":[{"id":"f","displayName":"Inbox","parentFolderId":null,"childFolderCount":3,"unreadItemCount":4,"totalItemCount":9007199254740991}],"@odata.nextLink":"https:\/\/graph/v1.0/me/mailFolders?%24skip=100"})";
}

QByteArray addressOnlyJson()
{
    return R"({"address":"a@example.com"})";
}

QByteArray moveRequestJson()
{
    return R"({"destinationId":"deleteditems"})";
}
