# Type information for the extension module plovik_client.
#
# The module holds one class, Client. Every other name here describes the
# shape of a dict that crosses the boundary as JSON: events and the model
# (written by the core, every key always present, null for an absent value)
# and commands, configuration, credentials and voice signals (read by the
# core, optional keys may be left out). These names exist only for type
# checkers: import them under `if TYPE_CHECKING:`. docs/ describes every
# field.

import sys
from collections.abc import Iterator, Sequence
from typing import Any, Literal, Protocol, TypedDict, Union, final

if sys.version_info >= (3, 11):
    from typing import NotRequired, TypeAlias
else:  # the module needs 3.11; this keeps older checkers quiet
    from typing_extensions import NotRequired, TypeAlias

# ---------------------------------------------------------------- small enumerations

SaslFailureReason: TypeAlias = Literal[
    "rejected", "too_long", "aborted", "already_authenticated", "no_shared_mechanism", "server_not_verified"
]
ReplySeverity: TypeAlias = Literal["fail", "warn", "note"]
TypingState: TypeAlias = Literal["active", "paused", "done"]
VoiceRole: TypeAlias = Literal["publisher", "viewer"]
VoiceMode: TypeAlias = Literal["publish", "stream"]
MediaKind: TypeAlias = Literal["mic", "video", "screen", "hand"]
PresenceState: TypeAlias = Literal["joined", "left", "on", "off", "speaking", "silent", "deaf_on", "deaf_off"]
SwitchState: TypeAlias = Literal["on", "off"]

# ---------------------------------------------------------------- the model

class MessageKey(TypedDict):
    time_ms: int
    seq: int

class PrivmsgKind(TypedDict):
    type: Literal["privmsg"]

class NoticeKind(TypedDict):
    type: Literal["notice"]

class CtcpKind(TypedDict):
    type: Literal["ctcp"]
    command: str

class TagmsgKind(TypedDict):
    type: Literal["tagmsg"]

class JoinKind(TypedDict):
    type: Literal["join"]

class PartKind(TypedDict):
    type: Literal["part"]

class QuitKind(TypedDict):
    type: Literal["quit"]

class KickKind(TypedDict):
    type: Literal["kick"]
    target: str

class NickKind(TypedDict):
    type: Literal["nick"]
    new_nick: str

class TopicKind(TypedDict):
    type: Literal["topic"]

class ModeKind(TypedDict):
    type: Literal["mode"]

MessageKind: TypeAlias = Union[
    PrivmsgKind, NoticeKind, CtcpKind, TagmsgKind, JoinKind, PartKind, QuitKind, KickKind, NickKind, TopicKind,
    ModeKind,
]

class LinkPreview(TypedDict):
    title: str
    snippet: str | None
    image: str | None

class Message(TypedDict):
    key: MessageKey
    msgid: str | None
    sender: str
    kind: MessageKind
    text: str
    account: str | None
    historical: bool
    own: bool
    reply_to: str | None
    reactions: dict[str, list[str]]
    link_preview: LinkPreview | None
    redacted: bool

class MessageLog(TypedDict):
    messages: list[Message]
    by_msgid: dict[str, MessageKey]
    retention: int

class Member(TypedDict):
    prefixes: str

class Me(TypedDict):
    nick: str
    account: str | None
    modes: str
    metadata: dict[str, str]
    away: str | None

class Channel(TypedDict):
    name: str
    topic: str | None
    topic_by: str | None
    modes: dict[str, str | None]
    members: dict[str, Member]
    log: MessageLog
    unread: int
    mentions: int
    metadata: dict[str, str]
    read_marker: str | None
    typing: list[str]
    named_modes: dict[str, str | None]

class Conversation(TypedDict):
    nick: str
    log: MessageLog
    unread: int
    read_marker: str | None
    typing: list[str]

class Person(TypedDict):
    nick: str
    account: str | None
    away: str | None
    bot: bool
    username: str | None
    host: str | None
    realname: str | None
    operator: bool
    metadata: dict[str, str]

class WhoisRecord(TypedDict):
    nick: str
    username: str | None
    host: str | None
    realname: str | None
    server: str | None
    server_info: str | None
    operator: str | None
    idle_secs: int | None
    signon_ms: int | None
    channels: list[str]
    account: str | None
    actual_host: str | None
    secure: bool
    complete: bool

class Model(TypedDict):
    me: Me
    channels: dict[str, Channel]
    conversations: dict[str, Conversation]
    people: dict[str, Person]
    whois: dict[str, WhoisRecord]
    retention: int
    next_seq: int

# ---------------------------------------------------------------- model changes

class MessageAddedChange(TypedDict):
    type: Literal["message_added"]
    target: str
    key: MessageKey

class ChannelJoinedChange(TypedDict):
    type: Literal["channel_joined"]
    channel: str

class ChannelPartedChange(TypedDict):
    type: Literal["channel_parted"]
    channel: str

class ChannelMembersChangedChange(TypedDict):
    type: Literal["channel_members_changed"]
    channel: str

class ChannelTopicChangedChange(TypedDict):
    type: Literal["channel_topic_changed"]
    channel: str

# "from" is a Python keyword, so these two take the functional form.
NickChangedChange = TypedDict("NickChangedChange", {"type": Literal["nick_changed"], "from": str, "to": str})

class ChannelModesChangedChange(TypedDict):
    type: Literal["channel_modes_changed"]
    channel: str

class ReadMarkerMovedChange(TypedDict):
    type: Literal["read_marker_moved"]
    target: str

class MessageReactedChange(TypedDict):
    type: Literal["message_reacted"]
    target: str
    msgid: str

class MessageRedactedChange(TypedDict):
    type: Literal["message_redacted"]
    target: str
    msgid: str

class MetadataChangedChange(TypedDict):
    type: Literal["metadata_changed"]
    target: str
    key: str

class WhoisReceivedChange(TypedDict):
    type: Literal["whois_received"]
    nick: str

ChannelRenamedChange = TypedDict(
    "ChannelRenamedChange", {"type": Literal["channel_renamed"], "from": str, "to": str}
)

ModelChange: TypeAlias = Union[
    MessageAddedChange, ChannelJoinedChange, ChannelPartedChange, ChannelMembersChangedChange,
    ChannelTopicChangedChange, NickChangedChange, ChannelModesChangedChange, ReadMarkerMovedChange,
    MessageReactedChange, MessageRedactedChange, MetadataChangedChange, WhoisReceivedChange, ChannelRenamedChange,
]

# ---------------------------------------------------------------- voice signals
#
# The forms the host sends (send_voice_signal, the send_voice_signal command):
# optional keys may be left out. A voice event carries the received forms
# further down, every key present.

class TrackHint(TypedDict):
    mid: str
    member: str

class TurnCredentials(TypedDict):
    urls: list[str]
    username: str
    password: str

class ChunkMeta(TypedDict):
    id: str
    seq: int
    total: int

class JoinSignal(TypedDict):
    type: Literal["join"]
    channel: str

class LeaveSignal(TypedDict):
    type: Literal["leave"]
    channel: str

class JoinedSignal(TypedDict):
    type: Literal["joined"]
    members: list[str]
    mode: NotRequired[VoiceMode | None]
    role: NotRequired[VoiceRole | None]
    streamers: NotRequired[list[str] | None]
    turn: NotRequired[TurnCredentials | None]
    tracks: NotRequired[list[TrackHint] | None]

class OfferSignal(TypedDict):
    type: Literal["offer"]
    sdp: str
    tracks: NotRequired[list[TrackHint] | None]
    chunk: NotRequired[ChunkMeta | None]

class AnswerSignal(TypedDict):
    type: Literal["answer"]
    sdp: str
    chunk: NotRequired[ChunkMeta | None]

class IceSignal(TypedDict):
    type: Literal["ice"]
    cand: str
    mid: NotRequired[str | None]
    mlineidx: NotRequired[int | None]

class PresenceSignal(TypedDict):
    type: Literal["presence"]
    member: str
    state: PresenceState
    kind: NotRequired[MediaKind | None]
    role: NotRequired[VoiceRole | None]

class MicSignal(TypedDict):
    type: Literal["mic"]
    state: SwitchState

class VideoSignal(TypedDict):
    type: Literal["video"]
    state: SwitchState

class ScreenSignal(TypedDict):
    type: Literal["screen"]
    state: SwitchState

class HandSignal(TypedDict):
    type: Literal["hand"]
    state: SwitchState

class DeafSignal(TypedDict):
    type: Literal["deaf"]
    state: SwitchState

class SpeakingSignal(TypedDict):
    type: Literal["speaking"]

class SilentSignal(TypedDict):
    type: Literal["silent"]

class ReactSignal(TypedDict):
    type: Literal["react"]
    member: NotRequired[str | None]
    emoji: str

class PromoteSignal(TypedDict):
    type: Literal["promote"]
    target: str

class DemoteSignal(TypedDict):
    type: Literal["demote"]
    target: str

class RoleSignal(TypedDict):
    type: Literal["role"]
    member: str
    role: VoiceRole

class ErrorSignal(TypedDict):
    type: Literal["error"]
    error: NotRequired[str | None]

Signal: TypeAlias = Union[
    JoinSignal, LeaveSignal, JoinedSignal, OfferSignal, AnswerSignal, IceSignal, PresenceSignal, MicSignal,
    VideoSignal, ScreenSignal, HandSignal, DeafSignal, SpeakingSignal, SilentSignal, ReactSignal, PromoteSignal,
    DemoteSignal, RoleSignal, ErrorSignal,
]

# ---------------------------------------------------------------- voice signals as received
#
# A voice event's frame carries every key, None for an absent value. The
# frames without optional keys are received as they are sent; these are the
# others, so that reading a key needs no check that it is there.

class ReceivedJoinedSignal(TypedDict):
    type: Literal["joined"]
    members: list[str]
    mode: VoiceMode | None
    role: VoiceRole | None
    streamers: list[str] | None
    turn: TurnCredentials | None
    tracks: list[TrackHint] | None

class ReceivedOfferSignal(TypedDict):
    type: Literal["offer"]
    sdp: str
    tracks: list[TrackHint] | None
    chunk: ChunkMeta | None

class ReceivedAnswerSignal(TypedDict):
    type: Literal["answer"]
    sdp: str
    chunk: ChunkMeta | None

class ReceivedIceSignal(TypedDict):
    type: Literal["ice"]
    cand: str
    mid: str | None
    mlineidx: int | None

class ReceivedPresenceSignal(TypedDict):
    type: Literal["presence"]
    member: str
    state: PresenceState
    kind: MediaKind | None
    role: VoiceRole | None

class ReceivedReactSignal(TypedDict):
    type: Literal["react"]
    member: str | None
    emoji: str

class ReceivedErrorSignal(TypedDict):
    type: Literal["error"]
    error: str | None

ReceivedSignal: TypeAlias = Union[
    JoinSignal, LeaveSignal, ReceivedJoinedSignal, ReceivedOfferSignal, ReceivedAnswerSignal, ReceivedIceSignal,
    ReceivedPresenceSignal, MicSignal, VideoSignal, ScreenSignal, HandSignal, DeafSignal, SpeakingSignal,
    SilentSignal, ReceivedReactSignal, PromoteSignal, DemoteSignal, RoleSignal, ReceivedErrorSignal,
]

# A frame to send: a received one may be passed on as it is, its None values
# read as absent.
_SignalToSend: TypeAlias = Union[Signal, ReceivedSignal]

# ---------------------------------------------------------------- events

class IrcTag(TypedDict):
    key: str
    value: str | None

class IrcSource(TypedDict):
    name: str
    user: str | None
    host: str | None

class IrcMessage(TypedDict):
    tags: list[IrcTag]
    source: IrcSource | None
    command: str
    params: list[str]

class CapabilitiesAcknowledgedEvent(TypedDict):
    type: Literal["capabilities_acknowledged"]
    names: list[str]

class RegisteredEvent(TypedDict):
    type: Literal["registered"]
    nick: str

class IsupportTokenEvent(TypedDict):
    type: Literal["isupport_token"]
    token: str
    value: str | None

class LoggedInEvent(TypedDict):
    type: Literal["logged_in"]
    account: str

class SaslFailedEvent(TypedDict):
    type: Literal["sasl_failed"]
    reason: SaslFailureReason

class NickInUseEvent(TypedDict):
    type: Literal["nick_in_use"]
    refused: str
    trying: str

class ModelChangedEvent(TypedDict):
    type: Literal["model_changed"]
    change: ModelChange

class LinkDeadEvent(TypedDict):
    type: Literal["link_dead"]

class ReconnectAfterEvent(TypedDict):
    type: Literal["reconnect_after"]
    after_ms: int

class ReconnectAbandonedEvent(TypedDict):
    type: Literal["reconnect_abandoned"]

class CommandTimedOutEvent(TypedDict):
    type: Literal["command_timed_out"]
    command: str

class AllowedCommandsChangedEvent(TypedDict):
    type: Literal["allowed_commands_changed"]

class BotsChangedEvent(TypedDict):
    type: Literal["bots_changed"]
    nick: str

class AuthTokenEvent(TypedDict):
    type: Literal["auth_token"]
    service: str
    endpoint: str
    token: str

class VoiceEvent(TypedDict):
    type: Literal["voice"]
    channel: str
    signal: ReceivedSignal
    sender: str | None

class TypingChangedEvent(TypedDict):
    type: Literal["typing_changed"]
    target: str
    nick: str
    active: bool

class PresenceChangedEvent(TypedDict):
    type: Literal["presence_changed"]
    nick: str
    online: bool

class ServerReplyEvent(TypedDict):
    type: Literal["server_reply"]
    severity: ReplySeverity
    command: str
    code: str
    context: list[str]
    text: str

class RawLineEvent(TypedDict):
    type: Literal["raw_line"]
    message: IrcMessage

Event: TypeAlias = Union[
    CapabilitiesAcknowledgedEvent, RegisteredEvent, IsupportTokenEvent, LoggedInEvent, SaslFailedEvent,
    NickInUseEvent, ModelChangedEvent, LinkDeadEvent, ReconnectAfterEvent, ReconnectAbandonedEvent,
    CommandTimedOutEvent, AllowedCommandsChangedEvent, BotsChangedEvent, AuthTokenEvent, VoiceEvent,
    TypingChangedEvent, PresenceChangedEvent, ServerReplyEvent, RawLineEvent,
]

# ---------------------------------------------------------------- commands
#
# The object form of each command; Client.command also takes JSON text and the
# array form (the tag, then every field in order).

class JoinCommand(TypedDict):
    type: Literal["join"]
    channel: str
    key: NotRequired[str | None]

class PartCommand(TypedDict):
    type: Literal["part"]
    channel: str
    reason: NotRequired[str | None]

class SendMessageCommand(TypedDict):
    type: Literal["send_message"]
    target: str
    text: str

class SendNoticeCommand(TypedDict):
    type: Literal["send_notice"]
    target: str
    text: str

class SendActionCommand(TypedDict):
    type: Literal["send_action"]
    target: str
    text: str

class SetNickCommand(TypedDict):
    type: Literal["set_nick"]
    nick: str

class SetTopicCommand(TypedDict):
    type: Literal["set_topic"]
    channel: str
    topic: NotRequired[str | None]

class SetAwayCommand(TypedDict):
    type: Literal["set_away"]
    message: NotRequired[str | None]

class SetTypingCommand(TypedDict):
    type: Literal["set_typing"]
    target: str
    state: TypingState

class AddReactionCommand(TypedDict):
    type: Literal["add_reaction"]
    target: str
    msgid: str
    emoji: str

class RemoveReactionCommand(TypedDict):
    type: Literal["remove_reaction"]
    target: str
    msgid: str
    emoji: str

class RedactMessageCommand(TypedDict):
    type: Literal["redact_message"]
    target: str
    msgid: str
    reason: NotRequired[str | None]

class MarkReadCommand(TypedDict):
    type: Literal["mark_read"]
    target: str
    at_ms: int

class FetchHistoryCommand(TypedDict):
    type: Literal["fetch_history"]
    target: str
    before_msgid: NotRequired[str | None]
    limit: int

class SetMetadataCommand(TypedDict):
    type: Literal["set_metadata"]
    key: str
    value: NotRequired[str | None]

class SubscribeMetadataCommand(TypedDict):
    type: Literal["subscribe_metadata"]
    keys: list[str]

class WhoisCommand(TypedDict):
    type: Literal["whois"]
    nick: str

class RenameChannelCommand(TypedDict):
    type: Literal["rename_channel"]
    channel: str
    new_name: str
    reason: NotRequired[str | None]

class CreateInviteLinkCommand(TypedDict):
    type: Literal["create_invite_link"]
    channel: NotRequired[str | None]
    description: NotRequired[str | None]

class ListInviteLinksCommand(TypedDict):
    type: Literal["list_invite_links"]

class DeleteInviteLinkCommand(TypedDict):
    type: Literal["delete_invite_link"]
    share_id: str

class RedeemInviteCodeCommand(TypedDict):
    type: Literal["redeem_invite_code"]
    code: str

class GenerateTokenCommand(TypedDict):
    type: Literal["generate_token"]
    service: str

class WatchNicksCommand(TypedDict):
    type: Literal["watch_nicks"]
    nicks: list[str]

class UnwatchNicksCommand(TypedDict):
    type: Literal["unwatch_nicks"]
    nicks: list[str]

class SendVoiceSignalCommand(TypedDict):
    type: Literal["send_voice_signal"]
    channel: str
    signal: _SignalToSend

class QuitCommand(TypedDict):
    type: Literal["quit"]
    reason: NotRequired[str | None]

class SendRawLineCommand(TypedDict):
    type: Literal["send_raw_line"]
    line: str

Command: TypeAlias = Union[
    JoinCommand, PartCommand, SendMessageCommand, SendNoticeCommand, SendActionCommand, SetNickCommand,
    SetTopicCommand, SetAwayCommand, SetTypingCommand, AddReactionCommand, RemoveReactionCommand,
    RedactMessageCommand, MarkReadCommand, FetchHistoryCommand, SetMetadataCommand, SubscribeMetadataCommand,
    WhoisCommand, RenameChannelCommand, CreateInviteLinkCommand, ListInviteLinksCommand, DeleteInviteLinkCommand,
    RedeemInviteCodeCommand, GenerateTokenCommand, WatchNicksCommand, UnwatchNicksCommand, SendVoiceSignalCommand,
    QuitCommand, SendRawLineCommand,
]

# ---------------------------------------------------------------- configuration

class PlainCredentials(TypedDict):
    mechanism: Literal["plain"]
    username: str
    password: str

class ExternalCredentials(TypedDict):
    mechanism: Literal["external"]

class ScramCredentials(TypedDict):
    mechanism: Literal["scram"]
    username: str
    password: str
    nonce: str

Credentials: TypeAlias = Union[PlainCredentials, ExternalCredentials, ScramCredentials]

class Config(TypedDict, total=False):
    nick: str
    username: str
    realname: str
    password: str | None
    sasl: Credentials | None
    retention: int
    alt_nicks: list[str]

# A JSON value the core reads may also come as text, or in the array form.
_JsonArray: TypeAlias = Union[list[Any], tuple[Any, ...]]
_TextList: TypeAlias = Union[list[str], tuple[str, ...]]

# Any sequence of texts but a str, which the module refuses rather than take
# its letters for nicks: list, tuple, deque, any Sequence[str] subclass. A
# str's __contains__ takes only a str, so a str does not fit here. A value
# declared as Sequence[str] fits whatever it holds; a str in it is refused
# at run time.
class _TextSequence(Protocol):
    def __getitem__(self, index: int, /) -> str: ...
    def __iter__(self) -> Iterator[str]: ...
    def __contains__(self, value: object, /) -> bool: ...

# ---------------------------------------------------------------- the class

@final
class Client:
    def __new__(
        cls,
        nick: str,
        *,
        username: str | None = None,
        realname: str | None = None,
        password: str | None = None,
        sasl: Credentials | str | _TextList | None = None,
        retention: int | None = None,
        alt_nicks: _TextSequence | None = None,
    ) -> Client: ...
    @classmethod
    def from_config(cls, config: Config | str | _JsonArray) -> Client: ...

    # Driving the connection.
    def handle_connected(self) -> None: ...
    def handle_disconnected(self) -> None: ...
    def tick(self, monotonic_ms: int, unix_ms: int) -> None: ...
    def poll_timeout(self) -> int | None: ...
    def command(self, command: Command | str | _JsonArray) -> None: ...

    # One method per command, in the order of the command types.
    def join(self, channel: str, key: str | None = None) -> None: ...
    def part(self, channel: str, reason: str | None = None) -> None: ...
    def send_message(self, target: str, text: str) -> None: ...
    def send_notice(self, target: str, text: str) -> None: ...
    def send_action(self, target: str, text: str) -> None: ...
    def set_nick(self, nick: str) -> None: ...
    def set_topic(self, channel: str, topic: str | None = None) -> None: ...
    def set_away(self, message: str | None = None) -> None: ...
    def set_typing(self, target: str, state: TypingState) -> None: ...
    def add_reaction(self, target: str, msgid: str, emoji: str) -> None: ...
    def remove_reaction(self, target: str, msgid: str, emoji: str) -> None: ...
    def redact_message(self, target: str, msgid: str, reason: str | None = None) -> None: ...
    def mark_read(self, target: str, at_ms: int) -> None: ...
    def fetch_history(self, target: str, before_msgid: str | None = None, limit: int = 50) -> None: ...
    def set_metadata(self, key: str, value: str | None = None) -> None: ...
    def subscribe_metadata(self, keys: _TextSequence) -> None: ...
    def whois(self, nick: str) -> None: ...
    def rename_channel(self, channel: str, new_name: str, reason: str | None = None) -> None: ...
    def create_invite_link(self, channel: str | None = None, description: str | None = None) -> None: ...
    def list_invite_links(self) -> None: ...
    def delete_invite_link(self, share_id: str) -> None: ...
    def redeem_invite_code(self, code: str) -> None: ...
    def generate_token(self, service: str) -> None: ...
    def watch_nicks(self, nicks: _TextSequence) -> None: ...
    def unwatch_nicks(self, nicks: _TextSequence) -> None: ...
    def send_voice_signal(self, channel: str, signal: _SignalToSend | str | _JsonArray) -> None: ...
    def quit(self, reason: str | None = None) -> None: ...
    def send_raw_line(self, line: str) -> None: ...

    # The transport and the polls.
    def handle_bytes(self, data: bytes | bytearray | Sequence[int]) -> None: ...
    def poll_transmit(self) -> bytes | None: ...
    def poll_events(self) -> list[Event]: ...
    def model(self) -> Model: ...
