// Credits and licences of the media, shown at the end of data management.
import { thirdPartyNoticeGroups } from "./notices";
import "./ThirdPartyNotices.css";

export function ThirdPartyNotices() {
  return (
    <section className="third-party-notices">
      <div className="third-party-notices-heading">
        <p className="eyebrow">OPEN SOURCE & MEDIA</p>
        <h2>第三方许可与素材署名</h2>
        <p>下列模型、贴图和音效按各自许可证用于本软件，项目对尺寸、方向、材质、LOD 或音频片段做了适配。</p>
      </div>
      {thirdPartyNoticeGroups.map((group) => (
        <article key={group.group}>
          <header>
            <strong>{group.group}</strong>
            <span>{group.license}</span>
          </header>
          <ul>
            {group.items.map((item) => (
              <li key={item}>{item}</li>
            ))}
          </ul>
          {group.sources.length ? (
            <div className="third-party-links">
              {group.sources.map((source) => (
                <a key={source.url} href={source.url} target="_blank" rel="noreferrer">
                  {source.label}
                </a>
              ))}
            </div>
          ) : null}
        </article>
      ))}
      <p className="boundary-note">本版本尚未收录上列第三方素材；收录时，其逐项来源记录与素材一同随源码保存。</p>
    </section>
  );
}
