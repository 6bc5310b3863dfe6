#include "Verdicts.h"

namespace Verdicts {

QString sentence(Reason reason, qint64 count)
{
    switch (reason) {
    case Reason::notReadBack: return QStringLiteral("已写入并比对，但没能从盘上回读");
    case Reason::notReadAgain: return QStringLiteral("第二次读取无法从卡上读取");
    case Reason::filesFailed: return QStringLiteral("%1 个文件未通过校验").arg(count);
    case Reason::manifestNotWritten: return QStringLiteral("哈希清单 (MHL) 没有写入备份文件夹");
    case Reason::recordNotSaved: return QStringLiteral("拷卡记录还没写入磁盘");
    }
    return {};
}

QString recordNotSaved(SaveCause cause, const QString &folder, const QString &detail)
{
    const QString head = sentence(Reason::recordNotSaved);
    switch (cause) {
    case SaveCause::pending:
        return head;
    case SaveCause::full:
        return head + QStringLiteral("：历史记录所在的盘（%1）空间不足；腾出空间后会自动再保存").arg(folder);
    case SaveCause::readOnly:
        return head + QStringLiteral("：历史记录所在的盘（%1）是只读的；可以写入后会自动再保存").arg(folder);
    case SaveCause::permission:
        return head + QStringLiteral("：没有权限写入历史记录文件夹 %1；有了写入权限后会自动再保存").arg(folder);
    case SaveCause::folder:
        return head + QStringLiteral("：历史记录文件夹 %1 已不是一个可以写入的文件夹；它能写入后会自动再保存").arg(folder);
    case SaveCause::unplugged:
        return head + QStringLiteral("：历史记录所在的盘（%1）已被拔出；接回并挂载到原处后会自动再保存").arg(folder);
    case SaveCause::covered:
        return head + QStringLiteral("：历史记录所在的盘（%1）已被另一个挂载盖住；那个挂载卸下后会自动再保存").arg(folder);
    case SaveCause::other:
        break;
    }
    return head + (detail.isEmpty() ? QString() : QStringLiteral("：") + detail) + QStringLiteral("；问题解决后会自动再保存");
}

QString label(Reason reason, qint64 count)
{
    switch (reason) {
    case Reason::notReadBack: return QStringLiteral("未回读");
    case Reason::notReadAgain: return QStringLiteral("卡未重读");
    case Reason::filesFailed: return QStringLiteral("%1 个失败").arg(count);
    case Reason::manifestNotWritten: return QStringLiteral("清单未写入");
    case Reason::recordNotSaved: return QStringLiteral("记录未保存");
    }
    return {};
}

QString notReadBackBecauseOfCache(const QString &device)
{
    return sentence(Reason::notReadBack)
        + QStringLiteral("：没有权限清空 %1 的缓存，比对的可能是内存里的数据。"
                         "请以管理员身份重新校验，或把这块盘交给桌面挂载后再校验").arg(device);
}

QString notReadAgainBecauseOfCache(const QString &device)
{
    return sentence(Reason::notReadAgain)
        + QStringLiteral("：没有权限清空 %1 的缓存，读到的可能是内存里的数据。"
                         "请以管理员身份重新拷贝，或把这张卡交给桌面挂载后再拷贝").arg(device);
}

QString notReadBackAdvice()
{
    return sentence(Reason::notReadBack) + QStringLiteral("。请重新校验这份备份");
}

} // namespace Verdicts
