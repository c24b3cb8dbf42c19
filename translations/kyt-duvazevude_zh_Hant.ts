<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_Hant" sourcelanguage="zh_CN">
<context>
    <name>kyt::CAboutDlg</name>
    <message>
        <source>关于 kyt-duvazevude</source>
        <translation>關於 kyt-duvazevude</translation>
    </message>
    <message>
        <source>kyt-duvazevude，1.0 版</source>
        <translation>kyt-duvazevude，1.0 版</translation>
    </message>
    <message>
        <source>© 2026 KYT 固件升级工具</source>
        <translation>© 2026 KYT 韌體升級工具</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>確定</translation>
    </message>
</context>
<context>
    <name>kyt::CkytduvazevudeDlg</name>
    <message>
        <source>连接</source>
        <translation>連線</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>重整</translation>
    </message>
    <message>
        <source>&lt;可用的固件版本列表&gt;</source>
        <translation>&lt;可用的韌體版本清單&gt;</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>序列埠</translation>
    </message>
    <message>
        <source>固件信息</source>
        <translation>韌體資訊</translation>
    </message>
    <message>
        <source>刷新固件列表</source>
        <translation>重整韌體清單</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>中斷</translation>
    </message>
    <message>
        <source>获取最新固件</source>
        <translation>取得最新韌體</translation>
    </message>
    <message>
        <source>清空显示</source>
        <translation>清除顯示</translation>
    </message>
    <message>
        <source>开始升级</source>
        <translation>開始升級</translation>
    </message>
    <message>
        <source>关闭(&amp;C)</source>
        <translation>關閉(&amp;C)</translation>
    </message>
    <message>
        <source>关于 kyt-duvazevude(&amp;A)...</source>
        <translation>關於 kyt-duvazevude(&amp;A)...</translation>
    </message>
    <message>
        <source>是(&amp;Y)</source>
        <translation>是(&amp;Y)</translation>
    </message>
    <message>
        <source>否(&amp;N)</source>
        <translation>否(&amp;N)</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>无法启动模拟设备: </source>
        <translation>無法啟動模擬裝置: </translation>
    </message>
</context>
</TS>
