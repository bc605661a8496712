#pragma once

#include "ipc/networking/messages/IMessage.hpp"
#include "ipc/networking/messages/MessageEmpty.hpp"
#include "ipc/networking/messages/MessageModel.hpp"
#include "ipc/networking/messages/contents/ContentError.hpp"
#include "ipc/networking/messages/contents/ContentFileInfo.hpp"
#include "ipc/networking/messages/contents/ContentFileRequest.hpp"
#include "ipc/networking/messages/contents/ContentPeer.hpp"
#include "ipc/networking/messages/contents/ContentStatus.hpp"
#include "ipc/networking/messages/contents/ContentText.hpp"
#include "ipc/networking/messages/requests/IMessageRequest.hpp"
#include "ipc/networking/messages/responses/IMessageResponse.hpp"
#include "ipc/networking/messages/responses/MessageFileData.hpp"

// Every message class that travels, by name.
namespace IPC::Networking::Messages {

using MessageAck = MessageEmpty<IMessage, Packets::TypeMessage::ACK>;
using MessageEos = MessageEmpty<IMessage, Packets::TypeMessage::EOS>;
using MessageDiscoverRequest = MessageEmpty<Requests::IMessageRequest, Packets::TypeMessage::DISCOVER>;

using MessageError =
    MessageModel<Packets::TypeMessage::EROR, IMessage, Contents::ContentError, "MessageError", "mError">;
using MessageDiscoverResponse = MessageModel<Packets::TypeMessage::DISCOVER, Responses::IMessageResponse,
                                             Contents::ContentPeer, "MessageDiscoverResponse", "mPeer">;
// Labelled with its content's name; in code it is the file-request message.
using MessageFileRequest = MessageModel<Packets::TypeMessage::FILE, Requests::IMessageRequest,
                                        Contents::ContentFileRequest, "ContentFileRequest", "mFileRequest">;
using MessageText = MessageModel<Packets::TypeMessage::TEXT, IMessage, Contents::ContentText, "MessageText", "mText">;
using MessageFileInfo =
    MessageModel<Packets::TypeMessage::FILE_INFO, IMessage, Contents::ContentFileInfo, "MessageFileInfo", "mFileInfo">;
using MessageStatus =
    MessageModel<Packets::TypeMessage::STATUS, IMessage, Contents::ContentStatus, "MessageStatus", "mStatus">;

using Responses::MessageFileData;

} // namespace IPC::Networking::Messages
